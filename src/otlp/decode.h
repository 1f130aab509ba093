#pragma once
// Decoders of OTLP export requests (ExportTraceServiceRequest,
// ExportMetricsServiceRequest, ExportLogsServiceRequest) in protobuf and in
// OTLP/JSON, straight into the stored records. Every record carries a copy
// of its resource and scope; the resource attribute map is converted once
// per resource entry and shared by all its records, and a metric's name,
// description and unit are read once and written into each of its points. Owner connection and
// log id stay empty (the store sets them).
//
// A request is decoded whole or not at all: malformed input gives an error
// and no records. Output order is input order.

#include <string_view>
#include <vector>

#include "base/status.h"
#include "records/records.h"

namespace kelvra::otlp {

// `reuse`, when given, holds spans that are no longer needed (such as those
// the store overwrote): the decoder takes them from the back and refills
// them, which spares freeing their memory and allocating it again. The
// result is the same as without them.
StatusOr<std::vector<records::Span>> DecodeTracesProto(std::string_view request,
                                                       std::vector<records::Span>* reuse = nullptr);
// The same for metric data points and log records.
StatusOr<std::vector<records::MetricDataPoint>> DecodeMetricsProto(
    std::string_view request, std::vector<records::MetricDataPoint>* reuse = nullptr);
StatusOr<std::vector<records::LogRecord>> DecodeLogsProto(std::string_view request,
                                                          std::vector<records::LogRecord>* reuse = nullptr);

// OTLP/JSON: lowerCamelCase keys (snake_case accepted too), hex trace and
// span ids, enums as numbers or names, 64-bit integers as numbers or
// strings, unknown keys ignored. Records for reuse as above.
StatusOr<std::vector<records::Span>> DecodeTracesJson(std::string_view request,
                                                      std::vector<records::Span>* reuse = nullptr);
StatusOr<std::vector<records::MetricDataPoint>> DecodeMetricsJson(
    std::string_view request, std::vector<records::MetricDataPoint>* reuse = nullptr);
StatusOr<std::vector<records::LogRecord>> DecodeLogsJson(std::string_view request,
                                                         std::vector<records::LogRecord>* reuse = nullptr);

}  // namespace kelvra::otlp
