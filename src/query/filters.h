#pragma once
// The filter records of the trace, metric-group, log and simple metric
// queries. Their conditions are the values of conditions.h: texts compare by
// case-insensitive equality (Unicode simple case folding) except where a
// field's type says otherwise (the trace and span ids of the log filter
// compare exactly, *Contains fields by case-insensitive substring), each with
// an exclude twin; numbers carry Bounds and instants a TimeWindow. The free
// text `query` is a case-insensitive substring test.

#include <cstdint>
#include <string>

#include "query/conditions.h"

namespace kelvra::query {

// What a limit of 0 or less stands for.
inline constexpr int64_t kDefaultListLimit = 100;
inline constexpr int64_t kDefaultSpanPreviewCap = 8;

// Conditions on a trace summary (see traces.h).
struct TraceSummaryFilter {
  // Free text: a substring of "<traceId> <rootSpanName> <serviceName> <status>".
  std::string query;
  FoldedText trace_id;
  FoldedText root_span_name;
  FoldedText service_name;  // of the root span
  // Some span of the trace (any, not only the root) is of this service; the
  // exclude form keeps traces where no span is.
  FoldedText touches_service;
  FoldedText status;  // "ok", "error", "mixed" or "unset"
  Bounds<int64_t> span_count;
  Bounds<double> duration_ms;  // exact float equality
  TimeWindow time;             // on the trace start (the earliest span start)

  int64_t limit = 0;             // 0 or less: 100
  int64_t span_preview_cap = 0;  // 0 or less: 8
};

// Conditions on a metric group (see metrics.h).
struct MetricGroupFilter {
  // Free text: a substring of "<name> <description> <unit> <type> <service> <scope>".
  std::string query;
  FoldedText metric_name;
  ContainedText description_contains;
  FoldedText unit;
  FoldedText type;  // compared as stored ("sum", "gauge", ...), no normalisation
  FoldedText service_name;
  FoldedText scope_name;
  Bounds<int64_t> data_point_count;
  Bounds<int64_t> series_count;
  TimeWindow time;  // on each point's timestamp: points outside are not grouped at all

  int64_t limit = 0;  // 0 or less: 100
};

// The simple per-point filter of the MCP metric tools and the dashboard
// preview: include conditions only, each ignored when empty.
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
  FoldedText service_name;
  FoldedText severity_display;  // the trimmed text, else the number's short name
  ValueCondition<int32_t> severity_number;
  FoldedText severity_text;  // the stored text, untrimmed
  ContainedText body_contains;
  ExactText trace_id;
  ExactText span_id;
  FoldedText scope_name;
  TimeWindow time;  // on the record's timestamp

  // Free text: a substring of "<display> <severityText> <body> <service>
  // <traceId> <spanId> <scope>".
  std::string query;
  int64_t limit = 0;  // 0 or less: 100
};

}  // namespace kelvra::query
