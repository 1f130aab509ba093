#pragma once
// The stored telemetry records. Ingestion converts every OTLP request into
// these flat records (each carries a full copy of its resource and scope);
// every reader receives copies. Attribute maps are shared, read-only.

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "base/timestamp.h"
#include "json/value.h"
#include "records/lazy_flag.h"
#include "records/span_kind.h"
#include "records/span_status_code.h"

namespace kelvra::records {

using json::AttributeMap;

// The kind of stored data that changed: "traces", "metrics" or "logs".
using Signal = std::string;
inline constexpr const char* kSignalTraces = "traces";
inline constexpr const char* kSignalMetrics = "metrics";
inline constexpr const char* kSignalLogs = "logs";

struct SpanStatus {
  SpanStatusCode code = SpanStatusCode::kUnset;
  std::string message;
};

struct SpanEvent {
  std::string name;
  Timestamp timestamp;
  AttributeMap attributes;
};

struct SpanLink {
  std::string trace_id;
  std::string span_id;
  AttributeMap attributes;
};

struct Resource {
  std::string service_name;  // the "service.name" attribute when it is text
  AttributeMap attributes;
  std::string schema_url;
};

struct Scope {
  std::string name;
  std::string version;
  std::string schema_url;
};

struct Span {
  std::string trace_id;        // 32 lower-case hex digits
  std::string span_id;         // 16 lower-case hex digits
  std::string parent_span_id;  // empty for a root span
  std::string name;
  SpanKind kind = SpanKind::kUnspecified;
  Timestamp start_time;
  Timestamp end_time;
  double duration_ms = 0;
  SpanStatus status;
  AttributeMap attributes;
  std::vector<SpanEvent> events;
  std::vector<SpanLink> links;
  Resource resource;
  Scope scope;
  std::string owner_conn_id;  // connection that delivered the span; never serialised
  // Whether this is a GenAI span, kept by the trace list on first use: the
  // check reads several attribute maps, too slow to repeat for every span of
  // every list under the store's lock. Never serialised.
  LazyFlag genai;
};

// Vectors of records relocate by moving only when the move cannot throw;
// otherwise every growth copies every string and map of every record.
static_assert(std::is_nothrow_move_constructible_v<Span>);

struct QuantileValue {
  double quantile = 0;
  double value = 0;
};

// One data point of one metric; the metric's name, description, unit and
// type are repeated on every point.
struct MetricDataPoint {
  std::string name;
  std::string description;
  std::string unit;
  std::string type;  // "gauge", "sum", "histogram", "exponential_histogram", "summary"
  Timestamp timestamp;
  Timestamp start_time;
  AttributeMap attributes;
  Resource resource;
  Scope scope;
  int64_t flags = 0;
  double value = 0;
  bool is_monotonic = false;
  std::string temporality;  // "delta", "cumulative" or empty
  uint64_t count = 0;
  double sum = 0;
  double min = 0;
  double max = 0;
  std::vector<uint64_t> bucket_counts;
  std::vector<double> explicit_bounds;
  std::vector<QuantileValue> quantiles;
  std::string owner_conn_id;
};

static_assert(std::is_nothrow_move_constructible_v<MetricDataPoint>);

struct LogRecord {
  std::string id;  // "log-N", assigned by the store when empty
  Timestamp timestamp;
  int32_t severity_number = 0;
  std::string severity_text;
  std::string body;
  AttributeMap attributes;
  std::string trace_id;
  std::string span_id;
  Resource resource;
  Scope scope;
  std::string owner_conn_id;
};

static_assert(std::is_nothrow_move_constructible_v<LogRecord>);

// Exchange two records field by field (record_swap.cc). The store swaps every
// record it takes in with the one it overwrites; std::swap's three moves of a
// whole record cost twice as much. Declared here, beside the records, so that
// every swap of a record finds them.
void swap(Span& a, Span& b) noexcept;
void swap(MetricDataPoint& a, MetricDataPoint& b) noexcept;
void swap(LogRecord& a, LogRecord& b) noexcept;

struct TelemetrySnapshot {
  std::vector<Span> spans;
  std::vector<MetricDataPoint> metrics;
  std::vector<LogRecord> logs;
};

}  // namespace kelvra::records
