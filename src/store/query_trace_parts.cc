/*
 * Builds the light per-span digests the trace list works on, and the per-trace values derived from
 * them. SpanDigests copies each stored span's texts into one owned character buffer under the
 * store's read lock, so the digests' views stay usable after the lock is released.
 * GroupSpansByTrace then groups pointers into that digest vector by trace id, and the remaining
 * helpers compute start, root, duration, status, service names and filter matches from one group.
 * The digest vector and its buffer must stay alive and unchanged while the groups are in use.
 */
#include "store/query_trace_parts.h"

#include <algorithm>

#include "store/query_conditions.h"
#include "store/query_genai_seam.h"
#include "store/query_text_match.h"

namespace kelvra::store {

SpanDigest DigestSpan(const Span& span) {
  SpanDigest d;
  d.trace_id = span.trace_id;
  d.span_id = span.span_id;
  d.name = span.name;
  d.kind = span.kind;
  d.status_code = span.status.code;
  d.service_name = span.resource.service_name;
  d.start_time = span.start_time;
  d.end_time = span.end_time;
  d.duration_ms = span.duration_ms;
  // A span with no parent span id counts as a root.
  d.is_root = span.parent_span_id.empty();
  d.is_genai = span.genai.Get([&span] { return IsGenAISpan(span); });
  return d;
}

namespace {

// These are the digest's six text members, which the constructor rebinds through this table. A
// text member added to SpanDigest but left out here would still view the store's span rather than
// the owned copy.
constexpr std::string_view SpanDigest::*kDigestTexts[] = {
    &SpanDigest::trace_id,    &SpanDigest::span_id,     &SpanDigest::name,
    &SpanDigest::kind,        &SpanDigest::status_code, &SpanDigest::service_name};

}  // namespace

SpanDigests::SpanDigests(const Store& store) {
  store.Read([this](const Store::Buffers& buffers) {
    size_t bytes = 0;
    // The first pass sums every text size, under the same read lock as the copy, so the buffer can
    // be sized exactly once.
    buffers.spans.ForEach([&bytes](const Span& s) {
      bytes += s.trace_id.size() + s.span_id.size() + s.name.size() + s.kind.size() +
               s.status.code.size() + s.resource.service_name.size();
    });
    // Reserved up front, so the views taken below stay valid.
    text_.reserve(bytes);
    spans_.reserve(buffers.spans.size());
    buffers.spans.ForEach([this](const Span& s) {
      SpanDigest d = DigestSpan(s);
      for (std::string_view SpanDigest::*member : kDigestTexts) {
        std::string_view& text = d.*member;
        // copy marks where the appended bytes will land. Because capacity for all the bytes was
        // reserved, the insert never reallocates and earlier views stay valid.
        const char* copy = text_.data() + text_.size();
        text_.insert(text_.end(), text.begin(), text.end());
        // The digest's view now points into the owned copy.
        text = std::string_view(copy, text.size());
      }
      spans_.push_back(d);
    });
  });
}

std::unordered_map<std::string_view, TraceSpans> GroupSpansByTrace(const std::vector<SpanDigest>& spans) {
  std::unordered_map<std::string_view, TraceSpans> traces;
  // Sized for about four spans per trace; the +1 keeps the reserve non-zero when there are no
  // spans.
  traces.reserve(spans.size() / 4 + 1);
  // Pointers into `spans` and keys viewing its trace ids: the map is only valid while that vector
  // lives unresized. Each group keeps the vector's order.
  for (const SpanDigest& span : spans) traces[span.trace_id].push_back(&span);
  return traces;
}

Timestamp TraceStartTime(const TraceSpans& spans) {
  if (spans.empty()) return Timestamp();
  Timestamp start = spans.front()->start_time;
  for (const SpanDigest* span : spans) start = std::min(start, span->start_time);
  return start;
}

const SpanDigest& FindRootSpan(const TraceSpans& spans) {
  // A static stands in for an empty trace, so the returned reference stays valid.
  static const SpanDigest kUnknown = [] {
    SpanDigest d;
    d.name = "unknown";
    return d;
  }();
  if (spans.empty()) return kUnknown;
  for (const SpanDigest* span : spans) {
    if (span->is_root) return *span;
  }
  // When every span has a parent, the first span in the group stands in as the root.
  return *spans.front();
}

double ComputeTraceDuration(const TraceSpans& spans) {
  if (spans.empty()) return 0;
  Timestamp start = spans.front()->start_time;
  Timestamp end = spans.front()->end_time;
  for (const SpanDigest* span : spans) {
    start = std::min(start, span->start_time);
    end = std::max(end, span->end_time);
  }
  // The duration runs from the earliest start to the latest end over all spans. For example, spans
  // at 1,000,000–3,000,000 ns and 2,000,000–5,500,000 ns give (5,500,000 − 1,000,000) / 1e6 = 4.5
  // ms.
  return static_cast<double>(end.UnixNanos() - start.UnixNanos()) / 1e6;
}

const char* ComputeTraceStatus(const TraceSpans& spans) {
  bool any_ok = false;
  bool any_error = false;
  for (const SpanDigest* span : spans) {
    if (span->status_code == "ERROR") any_error = true;
    if (span->status_code == "OK") any_ok = true;
  }
  // ERROR and OK together give "mixed", ERROR alone gives "error", and OK alone gives "ok".
  // Neither, including an empty trace, gives "unset".
  if (any_error) return any_ok ? "mixed" : "error";
  return any_ok ? "ok" : "unset";
}

bool MatchesTouchedServices(const TraceSpans& spans, const TraceSummaryFilter& filter) {
  // With no service constraint, every trace passes.
  if (filter.touches_service.empty() && filter.exclude_touches_service.empty()) return true;
  const auto touches = [&spans](std::string_view service) {
    return std::any_of(spans.begin(), spans.end(),
                       [service](const SpanDigest* s) { return EqualFold(s->service_name, service); });
  };
  // Both filters may be set. The whole service name must match, ignoring case, and the trace must
  // touch the included service and none of the excluded one.
  if (!filter.touches_service.empty() && !touches(filter.touches_service)) return false;
  return filter.exclude_touches_service.empty() || !touches(filter.exclude_touches_service);
}

std::vector<std::string> DistinctServiceNames(const TraceSpans& spans) {
  std::vector<std::string_view> names;
  for (const SpanDigest* span : spans) {
    // Traces touch few services: a linear scan beats a set here.
    if (!span->service_name.empty() &&
        std::find(names.begin(), names.end(), span->service_name) == names.end()) {
      names.push_back(span->service_name);
    }
  }
  // Names are deduplicated and sorted byte-exact, so case variants stay separate; the result owns
  // its strings apart from the digest buffer.
  std::sort(names.begin(), names.end());
  return {names.begin(), names.end()};
}

bool MatchesTraceSummaryFilter(const TraceSummary& summary, const TraceSummaryFilter& filter) {
  if (!filter.query.empty()) {
    // One joined text, so a query of several words matches only where they
    // stand side by side.
    std::string joined;
    // The +3 covers the three separating spaces.
    joined.reserve(summary.trace_id.size() + summary.root_span_name.size() +
                   summary.service_name.size() + summary.status.size() + 3);
    joined.append(summary.trace_id).append(" ").append(summary.root_span_name).append(" ");
    joined.append(summary.service_name).append(" ").append(summary.status);
    if (!ContainsFold(joined, filter.query)) return false;
  }
  // Each field filter must also hold; the first one that fails ends the check.
  if (!IncludeText(filter.trace_id, summary.trace_id)) return false;
  if (!ExcludeText(filter.exclude_trace_id, summary.trace_id)) return false;
  if (!IncludeText(filter.root_span_name, summary.root_span_name)) return false;
  if (!ExcludeText(filter.exclude_root_span_name, summary.root_span_name)) return false;
  if (!IncludeText(filter.service_name, summary.service_name)) return false;
  if (!ExcludeText(filter.exclude_service_name, summary.service_name)) return false;
  if (!IncludeText(filter.status, summary.status)) return false;
  if (!ExcludeText(filter.exclude_status, summary.status)) return false;
  if (!InBounds(summary.span_count, filter.span_count, filter.span_count_gt, filter.span_count_lt,
                filter.min_span_count, filter.max_span_count)) {
    return false;
  }
  return InBounds(summary.duration_ms, filter.duration_ms, filter.duration_ms_gt,
                  filter.duration_ms_lt, filter.min_duration_ms, filter.max_duration_ms);
}

}  // namespace kelvra::store
