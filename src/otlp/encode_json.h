#pragma once
// Encoders of stored records into OTLP/JSON export requests, one request
// per call, written on a single line (no line breaks inside). Adjacent
// records that share a resource and scope go under one entry, and adjacent
// metric points of one metric under one metric, as in the protobuf
// encoders (encode.h); the same fields are left out.
//
// OTLP/JSON rules: ids as hex text, 64-bit integers and times as decimal
// strings, non-finite floats as "NaN", "Infinity", "-Infinity", enums as
// numbers. Decoding the output with the JSON decoders gives the same records.

#include <span>
#include <string>

#include "records/records.h"

namespace kelvra::otlp {

// Each appends one request to `out`.
void AppendTracesJson(std::span<const records::Span> spans, std::string& out);
void AppendMetricsJson(std::span<const records::MetricDataPoint> points, std::string& out);
void AppendLogsJson(std::span<const records::LogRecord> logs, std::string& out);

}  // namespace kelvra::otlp
