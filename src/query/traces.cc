/*
 * Answers the trace list, its filter-box suggestions and the detail of one trace. The list queries
 * digest the span buffer, group the digests by trace id, build a summary per trace and keep those
 * passing the filter. FinishSummaries then cuts to the newest traces and, only for those, resolves
 * the GenAI flag, collects service names and adds previews, while the SpanDigests and the grouping
 * map are still alive. Trace copies only the matching full spans, and the suggestion query reruns
 * the filtered list with the typed box's own condition dropped.
 */
#include "query/traces.h"

#include <algorithm>
#include <utility>

#include "base/case_fold.h"
#include "genai/trace_summary.h"
#include "query/conditions.h"
#include "query/suggestions.h"
#include "query/trace_parts.h"

namespace kelvra::query {
namespace {

// Defaults of QueryTracesFiltered only; the filter-struct query uses kDefaultListLimit and
// kDefaultSpanPreviewCap.
constexpr int64_t kDefaultOverviewLimit = 20;
constexpr int64_t kDefaultOverviewPreviews = 5;

// Copies the views into strings, since the digests and their texts go away when the query returns.
SpanPreview MakeSpanPreview(const SpanDigest& span) {
  return SpanPreview{std::string(span.span_id), std::string(span.name), span.kind,
                     span.duration_ms,          span.status_code,       std::string(span.service_name)};
}

bool TraceHasGenAISignal(const TraceSpans& spans) {
  return std::any_of(spans.begin(), spans.end(), [](const SpanDigest* s) { return s->is_genai; });
}

// A summary without previews and GenAI mark: they do not take part in
// matching, so they are added only to the summaries that are returned.
TraceSummary BuildTraceSummary(std::string_view trace_id, const TraceSpans& spans, const SpanDigest& root,
                               const char* status) {
  TraceSummary summary;
  summary.trace_id.assign(trace_id);
  summary.root_span_name.assign(root.name);
  summary.service_name.assign(root.service_name);
  summary.span_count = static_cast<int64_t>(spans.size());
  summary.duration_ms = ComputeTraceDuration(spans);
  summary.status = status;
  return summary;
}

// At most cap previews, taken from the start of the trace's arrival order.
void AddSpanPreviews(TraceSummary& summary, const TraceSpans& spans, int64_t cap) {
  const size_t n = std::min(spans.size(), static_cast<size_t>(cap));
  summary.spans.reserve(n);
  for (size_t i = 0; i < n; ++i) summary.spans.push_back(MakeSpanPreview(*spans[i]));
}

// A summary that passed the filter, with what the sort and the previews need.
struct KeptTrace {
  Timestamp start;
  // Points into the grouping map of the calling query, which must outlive FinishSummaries.
  const TraceSpans* spans;
  TraceSummary summary;
};

// Newest start first (ties keep no particular order), cut to `limit`, then
// given their previews.
std::vector<TraceSummary> FinishSummaries(std::vector<KeptTrace> kept, int64_t limit, int64_t preview_cap,
                                          const store::Store& store, SpanDigests& digests) {
  // Only the first n are sorted: with 100 kept traces and a limit of 20, the 20 newest starts end
  // up in front and the rest stay unordered.
  const size_t n = std::min(kept.size(), static_cast<size_t>(limit));
  const auto newest_first = [](const KeptTrace& a, const KeptTrace& b) { return a.start > b.start; };
  std::partial_sort(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(n), kept.end(), newest_first);
  std::vector<const TraceSpans*> listed;
  listed.reserve(n);
  for (size_t i = 0; i < n; ++i) listed.push_back(kept[i].spans);
  // Has to run before the loop below, which reads is_genai of every span of each listed trace.
  digests.ResolveGenAI(store, listed);
  std::vector<TraceSummary> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    kept[i].summary.is_genai = TraceHasGenAISignal(*kept[i].spans);
    kept[i].summary.service_names = DistinctServiceNames(*kept[i].spans);
    kept[i].summary.start_time = kept[i].start;
    AddSpanPreviews(kept[i].summary, *kept[i].spans, preview_cap);
    out.push_back(std::move(kept[i].summary));
  }
  return out;
}

// The boxes that get suggestions, with the condition each one fills.
constexpr std::pair<std::string_view, FoldedText TraceSummaryFilter::*> kSuggestedFields[] = {
    {"serviceName", &TraceSummaryFilter::service_name},
    {"rootSpanName", &TraceSummaryFilter::root_span_name},
    {"touchesService", &TraceSummaryFilter::touches_service},
};

// Drops the include and exclude condition of the box being typed into, so its
// own text does not narrow its suggestions.
void ClearTraceSummaryFieldFilter(TraceSummaryFilter& filter, std::string_view field) {
  // A name that is not in kSuggestedFields leaves the filter as it is.
  for (const auto& [key, condition] : kSuggestedFields) {
    if (key == field) filter.*condition = {};
  }
}

}  // namespace

std::vector<TraceSummary> QueryTraceSummariesFiltered(const store::Store& store, TraceSummaryFilter filter) {
  if (filter.limit <= 0) filter.limit = kDefaultListLimit;
  if (filter.span_preview_cap <= 0) filter.span_preview_cap = kDefaultSpanPreviewCap;

  SpanDigests digests(store);
  if (digests.spans().empty()) return {};
  const auto traces = GroupSpansByTrace(digests.spans());

  std::vector<KeptTrace> kept;
  for (const auto& [trace_id, trace_spans] : traces) {
    const Timestamp start = TraceStartTime(trace_spans);
    // The time condition needs only the start, so it is checked before a summary is built.
    if (!filter.time.Admits(start)) continue;
    TraceSummary summary =
        BuildTraceSummary(trace_id, trace_spans, FindRootSpan(trace_spans), ComputeTraceStatus(trace_spans));
    // The touched-services check scans every span with case folding, so it runs only after the
    // summary's own conditions pass.
    if (MatchesTraceSummaryFilter(summary, filter) && MatchesTouchedServices(trace_spans, filter)) {
      kept.push_back(KeptTrace{start, &trace_spans, std::move(summary)});
    }
  }
  return FinishSummaries(std::move(kept), filter.limit, filter.span_preview_cap, store, digests);
}

// A default filter, so only the limit and the default preview cap apply.
std::vector<TraceSummary> QueryTraces(const store::Store& store, int64_t limit) {
  TraceSummaryFilter filter;
  filter.limit = limit;
  filter.span_preview_cap = kDefaultSpanPreviewCap;
  return QueryTraceSummariesFiltered(store, std::move(filter));
}

std::vector<TraceSummary> QueryTracesFiltered(const store::Store& store, std::string_view service_name,
                                              std::string_view span_name, std::string_view status,
                                              std::string_view trace_id_prefix, int64_t limit,
                                              int64_t span_preview_count) {
  if (limit <= 0) limit = kDefaultOverviewLimit;
  if (span_preview_count <= 0) span_preview_count = kDefaultOverviewPreviews;
  // Only the prefix is lower-cased; trace ids are compared as stored, byte for byte.
  const std::string prefix = ToLowerText(trace_id_prefix);

  SpanDigests digests(store);
  const auto traces = GroupSpansByTrace(digests.spans());

  std::vector<KeptTrace> kept;
  for (const auto& [trace_id, trace_spans] : traces) {
    if (!prefix.empty() && !StartsWith(trace_id, prefix)) continue;
    const SpanDigest& root = FindRootSpan(trace_spans);
    const char* trace_status = ComputeTraceStatus(trace_spans);
    // The service condition looks at the root span's service only.
    if (!IncludeText(service_name, root.service_name)) continue;
    // The status must equal "error", "mixed", "ok" or "unset" exactly, case included.
    if (!status.empty() && status != trace_status) continue;
    // Unlike the service, the span name may match any span of the trace, ignoring case.
    if (!span_name.empty() && std::none_of(trace_spans.begin(), trace_spans.end(),
                                           [&](const SpanDigest* s) { return EqualFold(s->name, span_name); })) {
      continue;
    }
    kept.push_back(KeptTrace{TraceStartTime(trace_spans), &trace_spans,
                             BuildTraceSummary(trace_id, trace_spans, root, trace_status)});
  }
  // No early return for an empty store: an empty map leaves kept empty, and FinishSummaries
  // returns nothing.
  return FinishSummaries(std::move(kept), limit, span_preview_count, store, digests);
}

std::optional<TraceDetail> Trace(const store::Store& store, std::string_view trace_id, int64_t event_limit) {
  if (event_limit <= 0) event_limit = kDefaultSpanEventLimit;
  // Only this trace's spans are copied; their order stays the arrival order.
  std::vector<records::Span> spans = store.Read([&](const store::Store::Buffers& buffers) {
    std::vector<records::Span> matched;
    buffers.spans.ForEach([&](const records::Span& span) {
      // Trace ids compare exactly, and every field of a matching span is copied while the lock is
      // held.
      if (span.trace_id == trace_id) matched.push_back(span);
    });
    return matched;
  });
  if (spans.empty()) return std::nullopt;

  std::vector<SpanDigest> digests;
  digests.reserve(spans.size());
  for (const records::Span& span : spans) digests.push_back(DigestSpan(span));
  TraceSpans trace_spans;
  // Pointers are taken only after digests is filled, so no reallocation moves them; the digests
  // view into spans and are read before spans is trimmed and moved.
  for (const SpanDigest& d : digests) trace_spans.push_back(&d);

  TraceDetail detail;
  detail.trace_id.assign(trace_id);
  const SpanDigest& root = FindRootSpan(trace_spans);
  detail.root_span_name.assign(root.name);
  detail.service_name.assign(root.service_name);
  detail.span_count = static_cast<int64_t>(spans.size());
  detail.duration_ms = ComputeTraceDuration(trace_spans);
  detail.status = ComputeTraceStatus(trace_spans);
  // The GenAI analysis sees every event; the cut applies to the listed spans only.
  if (std::optional<genai::GenAITraceSummary> summary = genai::BuildGenAITraceSummary(spans)) {
    detail.genai = std::make_shared<const genai::GenAITraceSummary>(std::move(*summary));
  }
  for (records::Span& span : spans) {
    // Example: a span with 50 events and a limit of 10 keeps its first 10.
    if (span.events.size() > static_cast<size_t>(event_limit)) span.events.resize(event_limit);
  }
  detail.spans = std::move(spans);
  return detail;
}

std::vector<std::string> QueryTraceSummaryFieldValues(const store::Store& store, std::string_view field,
                                                      std::string_view prefix, const TraceSummaryFilter& filter,
                                                      int64_t limit) {
  const std::string TraceSummary::*projected = nullptr;
  if (field == "serviceName") projected = &TraceSummary::service_name;
  if (field == "rootSpanName") projected = &TraceSummary::root_span_name;
  const bool touched = field == "touchesService";
  // Other boxes (status, trace id) get no suggestions.
  if (projected == nullptr && !touched) return {};

  // SpanCount is read without digesting, so an empty store returns at once.
  const size_t stored = store.SpanCount();
  if (stored == 0) return {};
  // Copies the caller's filter so the condition of the box being typed into can be dropped without
  // changing theirs.
  TraceSummaryFilter narrowed = filter;
  ClearTraceSummaryFieldFilter(narrowed, field);
  narrowed.limit = static_cast<int64_t>(stored);  // no trace is cut off
  // The smallest cap the query keeps, since 0 or less would become the default; the previews are
  // not used here.
  narrowed.span_preview_cap = 1;
  const std::vector<TraceSummary> summaries = QueryTraceSummariesFiltered(store, std::move(narrowed));
  if (touched) {
    std::vector<std::string> names;
    // Every service each kept trace touches, repeats included; CollectSuggestionValues drops the
    // repeats ignoring case.
    for (const TraceSummary& s : summaries) names.insert(names.end(), s.service_names.begin(), s.service_names.end());
    return CollectSuggestionValues(limit, prefix, names,
                                   [](const std::string& name) -> const std::string& { return name; });
  }
  // The projection returns a reference into the summary, so no string is copied before trimming.
  return CollectSuggestionValues(limit, prefix, summaries,
                                 [projected](const TraceSummary& s) -> const std::string& { return s.*projected; });
}

}  // namespace kelvra::query
