#pragma once
// The records the telemetry queries return. Their JSON forms are in
// json.h.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "genai/types.h"
#include "records/records.h"

namespace kelvra::query {

// The GenAI analysis of one trace (src/genai).
using genai::GenAITraceSummary;

// One span shown inside a trace list entry.
struct SpanPreview {
  std::string span_id;
  std::string name;
  records::SpanKind kind = records::SpanKind::kUnspecified;
  double duration_ms = 0;  // the span's own duration
  records::SpanStatusCode status_code = records::SpanStatusCode::kUnset;
  std::string service_name;
};

// One entry of the trace list.
struct TraceSummary {
  std::string trace_id;
  std::string root_span_name;
  std::string service_name;  // of the root span's resource
  int64_t span_count = 0;
  double duration_ms = 0;  // latest end minus earliest start; may be negative
  std::string status;      // "ok", "error", "mixed" or "unset"
  bool is_genai = false;
  std::vector<SpanPreview> spans;  // the first spans in arrival order
  // Every distinct service name among all the trace's spans (not only the
  // previewed ones), sorted by byte order; empty names left out.
  std::vector<std::string> service_names;
  Timestamp start_time;  // the earliest span start
};

// Every stored span of one trace.
struct TraceDetail {
  std::string trace_id;
  std::string root_span_name;
  std::string service_name;
  int64_t span_count = 0;
  double duration_ms = 0;
  std::string status;
  std::vector<records::Span> spans;  // arrival order, events cut to the asked limit
  // Null when the trace has no GenAI span.
  std::shared_ptr<const GenAITraceSummary> genai;
};

// The points of one metric name from one service and scope.
struct MetricGroup {
  std::string name;
  std::string description;
  std::string unit;
  std::string type;
  std::string service_name;
  std::string scope_name;
  int64_t series_count = 0;                           // distinct series; 0 where not computed
  int64_t data_point_count = 0;                       // every point counted into the group
  std::vector<records::MetricDataPoint> data_points;  // the kept points only
};

// The counters of the whole store.
struct Stats {
  int64_t span_count = 0;
  int64_t data_point_count = 0;
  int64_t metric_name_count = 0;  // distinct metric names
  int64_t log_count = 0;
  int64_t trace_count = 0;  // distinct trace ids
  // Distinct non-empty service names of spans, points and logs, byte order.
  std::vector<std::string> service_names;
};

// One row of the per-service table.
struct ServiceStats {
  std::string name;  // spans without a service count under "unknown"
  int64_t trace_count = 0;
  int64_t span_count = 0;
  int64_t error_count = 0;  // status code exactly "ERROR"
  std::optional<double> avg_duration_ms;
  std::optional<double> avg_client_duration_ms;  // kind "CLIENT"
  std::optional<double> avg_server_duration_ms;  // kind "SERVER"
};

}  // namespace kelvra::query
