#pragma once
// The representative metric data points of our benchmarks: points of eight
// metrics in turn (gauges, monotonic sums and 10-bucket histograms, each
// metric with a name, description and unit), with 4 attributes per point,
// under the representative resource and scope.

#include <vector>

#include "records/records.h"

namespace kelvra::otlp {

std::vector<records::MetricDataPoint> RepresentativeMetricPoints(int count);

}  // namespace kelvra::otlp
