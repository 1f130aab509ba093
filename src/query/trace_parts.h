#pragma once
// The building blocks of the trace queries: a compact digest of each span,
// grouping spans into traces, and a trace's root, start, duration and status.

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/timestamp.h"
#include "query/filters.h"
#include "query/types.h"
#include "records/records.h"
#include "store/store.h"

namespace kelvra::query {

// What the trace queries read of one span. The texts are views into storage
// that must outlive the digest (the span itself, or a SpanDigests).
struct SpanDigest {
  std::string_view trace_id;
  std::string_view span_id;
  std::string_view name;
  records::SpanKind kind = records::SpanKind::kUnspecified;
  records::SpanStatusCode status_code = records::SpanStatusCode::kUnset;
  std::string_view service_name;
  Timestamp start_time;
  Timestamp end_time;
  double duration_ms = 0;
  bool is_root = false;   // no parent span id
  bool is_genai = false;  // IsGenAISpan, when genai_known (see SpanDigests::ResolveGenAI)
  bool genai_known = false;
  uint64_t arrival = 0;  // the span's place in the store's arrival order (SpanDigests only)
};

// A digest viewing into `span`.
SpanDigest DigestSpan(const records::Span& span);

// Digests of the whole span buffer, oldest first, with their own copy of the
// texts: copying whole spans (events, attribute maps, resource, scope) costs
// far more than the trace list needs. The buffer is read in pieces, each
// under the store's read lock, so that ingestion waits for one piece at most
// (see the constructor); a text that repeats the one before it
// (neighbouring spans share their trace and service) is not
// copied again.
class SpanDigests {
 public:
  explicit SpanDigests(const store::Store& store);
  SpanDigests(const SpanDigests&) = delete;
  SpanDigests& operator=(const SpanDigests&) = delete;

  const std::vector<SpanDigest>& spans() const { return spans_; }

  // The GenAI flag of the given traces' spans (digests of this object). The
  // digests carry it only for spans whose flag was worked out before: the
  // check reads several attribute maps, and at full turnover a list of the
  // newest traces would make it for every stored span under the lock, when
  // only the listed traces need it. A span that left the store since the
  // digests were taken counts as not GenAI.
  void ResolveGenAI(const store::Store& store, const std::vector<const std::vector<const SpanDigest*>*>& traces);

 private:
  // A copy of `text` that stays where it is for the digests' lifetime.
  std::string_view Keep(std::string_view text);

  std::vector<std::unique_ptr<char[]>> blocks_;  // the copied texts; blocks never move
  size_t block_used_ = 0;
  size_t block_size_ = 0;
  std::vector<SpanDigest> spans_;
};

// The spans of one trace, in arrival order.
using TraceSpans = std::vector<const SpanDigest*>;

// Trace id (exact) to that trace's spans in arrival order. Iteration order is
// unspecified: callers sort their results.
std::unordered_map<std::string_view, TraceSpans> GroupSpansByTrace(const std::vector<SpanDigest>& spans);

// The earliest start; the zero time for no spans.
Timestamp TraceStartTime(const TraceSpans& spans);

// The first span without a parent; failing that (the root has not arrived or
// was overwritten) the first span; for no spans, a span named "unknown".
const SpanDigest& FindRootSpan(const TraceSpans& spans);

// Latest end minus earliest start (possibly of different spans) in
// milliseconds; 0 for no spans. Not clamped: skewed clocks can make it negative.
double ComputeTraceDuration(const TraceSpans& spans);

// "error" when some span has code "ERROR" and none "OK"; "mixed" when both
// occur; "ok" when some span is "OK" and none "ERROR"; else "unset". Codes
// compare exactly.
const char* ComputeTraceStatus(const TraceSpans& spans);

// The summary's own conditions (text, counts, duration); the time conditions
// are applied to the trace start before a summary is built.
bool MatchesTraceSummaryFilter(const TraceSummary& summary, const TraceSummaryFilter& filter);

// The touches-service conditions, which look at every span of the trace.
bool MatchesTouchedServices(const TraceSpans& spans, const TraceSummaryFilter& filter);

// Distinct non-empty service names of the spans, sorted by byte order.
std::vector<std::string> DistinctServiceNames(const TraceSpans& spans);

}  // namespace kelvra::query
