#pragma once
// The filter records of the trace, metric-group, log and simple metric
// queries. Shared meaning of every field:
//  - an empty text or an absent optional value sets no condition;
//  - texts compare by case-insensitive equality (Unicode simple case
//    folding), except the trace and span ids of the log filter, which compare
//    exactly; each Exclude* twin rejects what its include form would accept;
//  - *Contains fields and `query` are case-insensitive substring tests;
//  - *_gt / *_lt and time_after / time_before are strict bounds, min_* /
//    max_* and time_from / time_to inclusive ones.

#include <cstdint>
#include <optional>
#include <string>

#include "base/timestamp.h"

namespace kelvra::store {

// What a limit of 0 or less stands for.
inline constexpr int64_t kDefaultListLimit = 100;
inline constexpr int64_t kDefaultSpanPreviewCap = 8;

// Conditions on a trace summary (see traces.h).
struct TraceSummaryFilter {
  // Free text: a substring of "<traceId> <rootSpanName> <serviceName> <status>".
  std::string query;
  std::string trace_id;
  std::string exclude_trace_id;
  std::string root_span_name;
  std::string exclude_root_span_name;
  std::string service_name;  // of the root span
  std::string exclude_service_name;
  // Some span of the trace (any, not only the root) is of this service; the
  // exclude form keeps traces where no span is.
  std::string touches_service;
  std::string exclude_touches_service;
  std::string status;  // "ok", "error", "mixed" or "unset"
  std::string exclude_status;

  std::optional<int64_t> span_count;
  std::optional<int64_t> span_count_gt;
  std::optional<int64_t> span_count_lt;
  std::optional<int64_t> min_span_count;
  std::optional<int64_t> max_span_count;

  std::optional<double> duration_ms;  // exact float equality
  std::optional<double> duration_ms_gt;
  std::optional<double> duration_ms_lt;
  std::optional<double> min_duration_ms;
  std::optional<double> max_duration_ms;

  // Bounds on the trace start (the earliest span start).
  std::optional<Timestamp> time_after;
  std::optional<Timestamp> time_before;
  std::optional<Timestamp> time_from;
  std::optional<Timestamp> time_to;

  int64_t limit = 0;             // 0 or less: 100
  int64_t span_preview_cap = 0;  // 0 or less: 8
};

// Conditions on a metric group (see metrics.h).
struct MetricGroupFilter {
  // Free text: a substring of "<name> <description> <unit> <type> <service> <scope>".
  std::string query;
  std::string metric_name;
  std::string exclude_metric_name;
  std::string description_contains;
  std::string exclude_description_contains;
  std::string unit;
  std::string exclude_unit;
  std::string type;  // compared as stored ("sum", "gauge", ...), no normalisation
  std::string exclude_type;
  std::string service_name;
  std::string exclude_service_name;
  std::string scope_name;
  std::string exclude_scope_name;

  std::optional<int64_t> data_point_count;
  std::optional<int64_t> data_point_count_gt;
  std::optional<int64_t> data_point_count_lt;
  std::optional<int64_t> min_data_point_count;
  std::optional<int64_t> max_data_point_count;

  std::optional<int64_t> series_count;
  std::optional<int64_t> series_count_gt;
  std::optional<int64_t> series_count_lt;
  std::optional<int64_t> min_series_count;
  std::optional<int64_t> max_series_count;

  // Bounds on each point's timestamp: points outside are not grouped at all.
  std::optional<Timestamp> time_after;
  std::optional<Timestamp> time_before;
  std::optional<Timestamp> time_from;
  std::optional<Timestamp> time_to;

  int64_t limit = 0;  // 0 or less: 100
};

// The simple per-point filter of the MCP metric tools and the dashboard
// preview. Each text is ignored when empty.
struct MetricFilter {
  std::string metric_name;   // case-insensitive equality
  std::string service_name;  // case-insensitive equality
  std::string scope_name;    // case-insensitive equality
  // Normalised ("counter" means "sum", "GAUGE" means "gauge"), then compared
  // exactly with the point's type.
  std::string metric_type;
  // Case-sensitive substring of the resource attributes as compact JSON.
  std::string resource_attribute;
};

// Conditions on a log record (see logs.h).
struct LogRecordFilter {
  std::string service_name;
  std::string exclude_service_name;
  std::string severity_display;  // the trimmed text, else the number's short name
  std::string exclude_severity_display;
  std::optional<int32_t> severity_number;
  std::optional<int32_t> exclude_severity_number;
  std::string severity_text;  // the stored text, untrimmed
  std::string exclude_severity_text;
  std::string body_contains;
  std::string exclude_body_contains;
  std::string trace_id;  // exact, case-sensitive
  std::string exclude_trace_id;
  std::string span_id;  // exact, case-sensitive
  std::string exclude_span_id;
  std::string scope_name;
  std::string exclude_scope_name;

  std::optional<Timestamp> time_after;
  std::optional<Timestamp> time_before;
  std::optional<Timestamp> time_from;
  std::optional<Timestamp> time_to;

  // Free text: a substring of "<display> <severityText> <body> <service>
  // <traceId> <spanId> <scope>".
  std::string query;
  int64_t limit = 0;  // 0 or less: 100
};

}  // namespace kelvra::store
