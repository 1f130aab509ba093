/*
 * Exchanges two records of each kind field by field. SwapResource and SwapScope handle the nested
 * resource and scope that all three kinds carry. Each member goes through an unqualified swap
 * after using std::swap, so strings, vectors and maps trade their contents rather than being
 * copied. The static_asserts tie this listing to the records' sizes on x86-64 with libstdc++: a
 * field added to a record changes its size and stops the build until it is listed here.
 */
#include <utility>

#include "records/records.h"

namespace kelvra::records {
namespace {

// Every field must be listed below: the sizes catch a field added to a
// record but not here (on the platform we build for).
#if defined(__x86_64__) && defined(__GLIBCXX__)
static_assert(sizeof(Span) == 480, "swap the new field of Span below");
// Each size is checked on its own, so the message names the record whose layout changed.
static_assert(sizeof(MetricDataPoint) == 528, "swap the new field of MetricDataPoint below");
static_assert(sizeof(LogRecord) == 400, "swap the new field of LogRecord below");
static_assert(sizeof(Resource) == 80 && sizeof(Scope) == 96, "swap the new field of Resource or Scope below");
#endif

// Used only by the three record swaps below; a field added to Resource must be listed here for all
// of them.
void SwapResource(Resource& a, Resource& b) noexcept {
  using std::swap;
  swap(a.service_name, b.service_name);
  swap(a.attributes, b.attributes);
  swap(a.schema_url, b.schema_url);
}

void SwapScope(Scope& a, Scope& b) noexcept {
  using std::swap;
  swap(a.name, b.name);
  swap(a.version, b.version);
  swap(a.schema_url, b.schema_url);
}

}  // namespace

// Every member of Span in declaration order; the status is exchanged member by member rather than
// as one SpanStatus.
void swap(Span& a, Span& b) noexcept {
  using std::swap;
  swap(a.trace_id, b.trace_id);
  swap(a.span_id, b.span_id);
  swap(a.parent_span_id, b.parent_span_id);
  swap(a.name, b.name);
  swap(a.kind, b.kind);
  swap(a.start_time, b.start_time);
  swap(a.end_time, b.end_time);
  swap(a.duration_ms, b.duration_ms);
  swap(a.status.code, b.status.code);
  swap(a.status.message, b.status.message);
  swap(a.attributes, b.attributes);
  swap(a.events, b.events);
  swap(a.links, b.links);
  SwapResource(a.resource, b.resource);
  SwapScope(a.scope, b.scope);
  swap(a.owner_conn_id, b.owner_conn_id);
  // The lazily computed GenAI flag is exchanged by copy assignment through a local rather than by
  // swap, so a known answer follows its span.
  const LazyFlag genai = a.genai;
  a.genai = b.genai;
  b.genai = genai;
}

// Every member of MetricDataPoint, including the header fields each point repeats and the
// histogram and summary lists.
void swap(MetricDataPoint& a, MetricDataPoint& b) noexcept {
  using std::swap;
  swap(a.name, b.name);
  swap(a.description, b.description);
  swap(a.unit, b.unit);
  swap(a.type, b.type);
  swap(a.timestamp, b.timestamp);
  swap(a.start_time, b.start_time);
  swap(a.attributes, b.attributes);
  SwapResource(a.resource, b.resource);
  SwapScope(a.scope, b.scope);
  swap(a.flags, b.flags);
  swap(a.value, b.value);
  swap(a.is_monotonic, b.is_monotonic);
  swap(a.temporality, b.temporality);
  swap(a.count, b.count);
  swap(a.sum, b.sum);
  swap(a.min, b.min);
  swap(a.max, b.max);
  swap(a.bucket_counts, b.bucket_counts);
  swap(a.explicit_bounds, b.explicit_bounds);
  swap(a.quantiles, b.quantiles);
  swap(a.owner_conn_id, b.owner_conn_id);
}

// Every member of LogRecord; the store-assigned id travels with its record.
void swap(LogRecord& a, LogRecord& b) noexcept {
  using std::swap;
  swap(a.id, b.id);
  swap(a.timestamp, b.timestamp);
  swap(a.severity_number, b.severity_number);
  swap(a.severity_text, b.severity_text);
  swap(a.body, b.body);
  swap(a.attributes, b.attributes);
  swap(a.trace_id, b.trace_id);
  swap(a.span_id, b.span_id);
  SwapResource(a.resource, b.resource);
  SwapScope(a.scope, b.scope);
  swap(a.owner_conn_id, b.owner_conn_id);
}

}  // namespace kelvra::records
