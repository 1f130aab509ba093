#pragma once
// What every data point of one metric repeats: its name, description, unit,
// type and the temporality and monotonicity of its data. Read once per
// metric as views into the request, then written into each point; a point
// being reused keeps its text memory, so this costs no allocation per point.

#include <string_view>

#include "records/records.h"

namespace kelvra::otlp {

struct MetricIdentity {
  std::string_view name;
  std::string_view description;
  std::string_view unit;
  std::string_view type;
  std::string_view temporality;
  bool is_monotonic = false;
};

// Prepares `point` (fresh or reused) for the decoding of one data point of
// the metric: the identity, resource and scope written over, the data fields
// a point message may leave unset emptied.
void StartMetricPoint(const MetricIdentity& metric, const records::Resource& resource, const records::Scope& scope,
                      records::MetricDataPoint& point);
// Gives back the memory of lists a reused point held far more of than it
// now needs.
void FinishMetricPoint(records::MetricDataPoint& point);

}  // namespace kelvra::otlp
