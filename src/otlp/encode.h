#pragma once
// Encoders of stored records back into OTLP protobuf export requests, for
// sending them on to another OTLP receiver. Adjacent records that share a
// resource and scope go under one resource entry and one scope entry, and
// adjacent metric points of one metric under one metric. What the records
// do not keep (trace state, flags, exemplars, bucket layout of exponential
// histograms) is not sent; decoding the output gives the same records.

#include <string>
#include <vector>

#include "records/records.h"

namespace kelvra::otlp {

std::string EncodeTracesProto(const std::vector<records::Span>& spans);
std::string EncodeMetricsProto(const std::vector<records::MetricDataPoint>& points);
std::string EncodeLogsProto(const std::vector<records::LogRecord>& logs);

}  // namespace kelvra::otlp
