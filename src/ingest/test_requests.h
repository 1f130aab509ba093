#pragma once
// Small OTLP export requests for the ingestion tests.

#include <string>
#include <string_view>

namespace kelvra::ingest::testing {

// ExportTraceServiceRequest of `spans` spans named `name` (service "svc").
std::string TracesProto(std::string_view name, int spans = 1);
// The same content as OTLP/JSON (one span).
std::string TracesJson(std::string_view name);
// ExportMetricsServiceRequest with one gauge point, as OTLP/JSON.
std::string MetricsJson(std::string_view metric_name);
// ExportLogsServiceRequest with one record whose body is `body`.
std::string LogsProto(std::string_view body);

std::string Gzip(std::string_view data);

}  // namespace kelvra::ingest::testing
