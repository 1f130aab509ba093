/*
 * Turns the store's spans into light digests and answers trace-level questions over them.
 * SpanDigests reads the span buffer piece by piece under the read lock and copies each digest's
 * texts into its own blocks, so the digests outlive the lock. GroupSpansByTrace gathers pointers
 * to those digests per trace id, and the free functions derive a trace's start, root, duration,
 * status and services from such a group. The GenAI flag is worked out later, only for listed
 * traces, by looking spans up again by arrival number.
 */
#include "query/trace_parts.h"

#include <algorithm>
#include <optional>

#include "base/case_fold.h"
#include "genai/signals.h"

namespace kelvra::query {

namespace {

// DigestSpan with the GenAI flag only when it was worked out before.
SpanDigest DigestSpanKnownFlag(const records::Span& span) {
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
  d.is_root = span.parent_span_id.empty();
  // A flag not yet worked out reads as not GenAI with genai_known false, leaving the work to
  // ResolveGenAI or DigestSpan.
  const std::optional<bool> genai = span.genai.Known();
  d.is_genai = genai.value_or(false);
  d.genai_known = genai.has_value();
  return d;
}

}  // namespace

SpanDigest DigestSpan(const records::Span& span) {
  SpanDigest d = DigestSpanKnownFlag(span);
  // Unlike a SpanDigests digest, this one gets its flag on the spot, passing IsGenAISpan to the
  // span's flag for when it is not yet known.
  d.is_genai = span.genai.Get([&span] { return genai::IsGenAISpan(span); });
  d.genai_known = true;
  return d;
}

namespace {

// The view members that the constructor copies into its blocks; a text member left out here would
// keep viewing the stored span after the lock is released.
constexpr std::string_view SpanDigest::*kDigestTexts[] = {&SpanDigest::trace_id, &SpanDigest::span_id,
                                                          &SpanDigest::name, &SpanDigest::service_name};

// Texts are copied into blocks of this size (a longer text gets its own).
constexpr size_t kTextBlockSize = 64 * 1024;
// Spans digested per hold of the store's read lock: a writer waits for one
// piece at most (tens of microseconds), not for the whole buffer.
constexpr size_t kDigestPiece = 512;

}  // namespace

// A bump allocator over blocks_: both sizes start at 0, so the first non-empty text opens a block.
// A text that does not fit the current block's rest opens one of max(64 KiB, size), leaving the
// old tail unused. Blocks are never freed or moved, so earlier views stay valid.
std::string_view SpanDigests::Keep(std::string_view text) {
  if (text.empty()) return {};
  if (block_size_ - block_used_ < text.size()) {
    block_size_ = std::max(kTextBlockSize, text.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(block_size_));
    block_used_ = 0;
  }
  char* copy = blocks_.back().get() + block_used_;
  std::copy(text.begin(), text.end(), copy);
  block_used_ += text.size();
  return std::string_view(copy, text.size());
}

SpanDigests::SpanDigests(const store::Store& store) {
  // The spans present when the walk starts, read a piece at a time: between
  // pieces ingestion may write (the spans it overwrites before they are read
  // are left out; newer ones are not taken).
  bool started = false;
  uint64_t next = 0;
  uint64_t last = 0;
  SpanDigest previous;  // the texts of the span before, as kept
  const auto digest = [&](const records::Span& s, uint64_t arrival) {
    SpanDigest d = DigestSpanKnownFlag(s);
    d.arrival = arrival;
    for (std::string_view SpanDigest::*member : kDigestTexts) {
      std::string_view& text = d.*member;
      // A text equal to the previous digest's reuses the view already kept instead of a new copy,
      // so five neighbouring spans of one trace share one copy of its id.
      text = text == previous.*member ? previous.*member : Keep(text);
    }
    spans_.push_back(d);
    previous = d;
    // The next piece resumes just after the last span handed to this callback.
    next = arrival + 1;
  };
  bool more = true;
  while (more) {
    more = store.Read([&](const store::Store::Buffers& buffers) {
      if (!started) {
        started = true;
        if (buffers.spans.empty()) return false;
        spans_.reserve(buffers.spans.size());
        next = buffers.spans.oldest_arrival();
        // The range is fixed at the first read: spans that arrive later lie past `last` and are
        // not taken.
        last = buffers.spans.newest_arrival();
      }
      // A full piece of kDigestPiece spans asks for another read; fewer end the walk.
      return buffers.spans.ForEachArrivedBetween(next, last, kDigestPiece, digest) == kDigestPiece;
    });
  }
}

void SpanDigests::ResolveGenAI(const store::Store& store, const std::vector<const TraceSpans*>& traces) {
  std::vector<SpanDigest*> pending;
  for (const TraceSpans* trace : traces) {
    for (const SpanDigest* digest : *trace) {
      // The digests in traces are const; their offset from spans_.data() recovers the mutable
      // element, so they must be digests of this object.
      if (!digest->genai_known) pending.push_back(&spans_[static_cast<size_t>(digest - spans_.data())]);
    }
  }
  if (pending.empty()) return;
  // All pending spans are looked up under one read lock; a span no longer found by its arrival
  // number is marked not GenAI.
  store.Read([&pending](const store::Store::Buffers& buffers) {
    for (SpanDigest* digest : pending) {
      const records::Span* span = buffers.spans.FindByArrival(digest->arrival);
      digest->is_genai = span != nullptr && span->genai.Get([span] { return genai::IsGenAISpan(*span); });
      digest->genai_known = true;
    }
  });
}

std::unordered_map<std::string_view, TraceSpans> GroupSpansByTrace(const std::vector<SpanDigest>& spans) {
  std::unordered_map<std::string_view, TraceSpans> traces;
  traces.reserve(spans.size() / 4 + 1);
  // Keys and pointers view into `spans`, which must stay alive and unresized while the map is
  // used; the reserve guesses four spans per trace.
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
  static const SpanDigest kUnknown = [] {
    SpanDigest d;
    d.name = "unknown";
    return d;
  }();
  if (spans.empty()) return kUnknown;
  for (const SpanDigest* span : spans) {
    if (span->is_root) return *span;
  }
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
  // Example: spans of 0–10 ms and 5–30 ms give 30 ms; the difference in nanoseconds is divided by
  // 1e6.
  return static_cast<double>(end.UnixNanos() - start.UnixNanos()) / 1e6;
}

const char* ComputeTraceStatus(const TraceSpans& spans) {
  bool any_ok = false;
  bool any_error = false;
  for (const SpanDigest* span : spans) {
    if (span->status_code == records::SpanStatusCode::kError) any_error = true;
    if (span->status_code == records::SpanStatusCode::kOk) any_ok = true;
  }
  // Example: codes ERROR, OK and UNSET give "mixed"; only UNSET gives "unset".
  if (any_error) return any_ok ? "mixed" : "error";
  return any_ok ? "ok" : "unset";
}

bool MatchesTouchedServices(const TraceSpans& spans, const TraceSummaryFilter& filter) {
  // The predicate tells, for one service the condition names, whether any span of the trace
  // carries it, compared ignoring case.
  return filter.touches_service.AdmitsWhere([&spans](std::string_view service) {
    return std::any_of(spans.begin(), spans.end(),
                       [service](const SpanDigest* s) { return EqualFold(s->service_name, service); });
  });
}

std::vector<std::string> DistinctServiceNames(const TraceSpans& spans) {
  std::vector<std::string_view> names;
  for (const SpanDigest* span : spans) {
    // Traces touch few services: a linear scan beats a set here.
    if (!span->service_name.empty() && std::find(names.begin(), names.end(), span->service_name) == names.end()) {
      names.push_back(span->service_name);
    }
  }
  // Names were de-duplicated byte for byte, so "API" and "api" both appear; they are sorted as
  // views, then copied into strings.
  std::sort(names.begin(), names.end());
  return {names.begin(), names.end()};
}

bool MatchesTraceSummaryFilter(const TraceSummary& summary, const TraceSummaryFilter& filter) {
  if (!filter.query.empty()) {
    // One joined text, so a query of several words matches only where they
    // stand side by side.
    std::string joined;
    // Example: trace t1 with root "GET /cart", service "web" and status "ok" joins to "t1 GET
    // /cart web ok", so the query "cart web" matches and "t1 web" does not.
    joined.reserve(summary.trace_id.size() + summary.root_span_name.size() + summary.service_name.size() +
                   summary.status.size() + 3);
    joined.append(summary.trace_id).append(" ").append(summary.root_span_name).append(" ");
    joined.append(summary.service_name).append(" ").append(summary.status);
    if (!ContainsFold(joined, filter.query)) return false;
  }
  return filter.trace_id.Admits(summary.trace_id) && filter.root_span_name.Admits(summary.root_span_name) &&
         filter.service_name.Admits(summary.service_name) && filter.status.Admits(summary.status) &&
         filter.span_count.Admits(summary.span_count) && filter.duration_ms.Admits(summary.duration_ms);
}

}  // namespace kelvra::query
