/*
 * Issues write-intent prefetches for the records a decoder will take next from the back of a reuse
 * list. Each call works on up to four records, the last four of the list, and moves each one
 * stage: the fourth from the back gets its own object, the third its strings, maps and lists, the
 * second its maps' entry arrays, and the last the text inside those entries. Over four successive
 * NextRecord calls a record thus passes through all four stages before it is taken.
 */
#include "otlp/refill_prefetch.h"

#include <cstddef>
#include <string>

namespace kelvra::otlp {
namespace {

constexpr size_t kCacheLine = 64;

void PrefetchBytes(const void* start, size_t size) {
  const char* p = static_cast<const char*>(start);
  // The second argument, 1, asks for write intent, since the decoder writes over this memory. One
  // request is made per 64-byte step, so a 100-byte range gets requests at offsets 0 and 64.
  for (size_t offset = 0; offset < size; offset += kCacheLine) __builtin_prefetch(p + offset, 1);
}

template <typename T>
void PrefetchObject(const T& object) {
  PrefetchBytes(&object, sizeof(T));
}

// Heap text only: short strings live inside the record.
void PrefetchText(const std::string& text) {
  // Fetches size bytes, not capacity, so an empty string with heap storage issues no request.
  if (text.capacity() > 15) PrefetchBytes(text.data(), text.size());
}

template <typename T>
void PrefetchElements(const std::vector<T>& items) {
  if (!items.empty()) PrefetchBytes(items.data(), items.size() * sizeof(T));
}

// The map's object, and its entry array once the object is in the cache.
void PrefetchMap(const json::AttributeMap& map) {
  if (map) PrefetchObject(*map);
}
void PrefetchEntries(const json::AttributeMap& map) {
  // Reaches the entry array through begin(), which reads the map's object; that is why this runs
  // one stage after PrefetchMap.
  if (map && !map->empty()) PrefetchBytes(&*map->begin(), map->size() * sizeof(json::Object::Entry));
}
void PrefetchEntryText(const json::AttributeMap& map) {
  if (!map) return;
  for (const auto& [key, value] : *map) {
    PrefetchText(key);
    if (value.IsString()) PrefetchText(value.AsString());
  }
}

// Stages, in the order a record goes through them: the record itself; what
// it points to; the entry arrays of its maps; the text those entries hold.
template <typename Record, typename Stage2, typename Stage3, typename Stage4>
void PrefetchStages(const std::vector<Record>& reuse, Stage2 stage2, Stage3 stage3, Stage4 stage4) {
  // With fewer than four records only the later stages run. For example, with n = 2, stage 3 runs
  // on the second-to-last record and stage 4 on the last.
  const size_t n = reuse.size();
  if (n >= 4) PrefetchObject(reuse[n - 4]);
  if (n >= 3) stage2(reuse[n - 3]);
  if (n >= 2) stage3(reuse[n - 2]);
  if (n >= 1) stage4(reuse[n - 1]);
}

}  // namespace

void PrefetchNextRecords(const std::vector<records::Span>& reuse) {
  PrefetchStages(
      reuse,
      [](const records::Span& span) {
        PrefetchText(span.trace_id);
        PrefetchText(span.span_id);
        PrefetchText(span.parent_span_id);
        PrefetchText(span.name);
        PrefetchMap(span.attributes);
        PrefetchElements(span.events);
        PrefetchElements(span.links);
      },
      [](const records::Span& span) {
        // Event and link maps get their objects prefetched here, one stage later than the span's
        // own map, because the event and link arrays are only brought in by the stage before.
        PrefetchEntries(span.attributes);
        for (const records::SpanEvent& event : span.events) {
          PrefetchText(event.name);
          PrefetchMap(event.attributes);
        }
        for (const records::SpanLink& link : span.links) PrefetchMap(link.attributes);
      },
      [](const records::Span& span) {
        // Text is prefetched only for the span's own attributes; for event and link maps the last
        // stage stops at their entry arrays.
        PrefetchEntryText(span.attributes);
        for (const records::SpanEvent& event : span.events) PrefetchEntries(event.attributes);
        for (const records::SpanLink& link : span.links) PrefetchEntries(link.attributes);
      });
}

void PrefetchNextRecords(const std::vector<records::LogRecord>& reuse) {
  PrefetchStages(
      reuse,
      [](const records::LogRecord& record) {
        // Log records prefetch the body text along with the ids, since AssignLogBody writes into
        // it.
        PrefetchText(record.body);
        PrefetchText(record.trace_id);
        PrefetchText(record.span_id);
        PrefetchMap(record.attributes);
      },
      [](const records::LogRecord& record) { PrefetchEntries(record.attributes); },
      [](const records::LogRecord& record) { PrefetchEntryText(record.attributes); });
}

void PrefetchNextRecords(const std::vector<records::MetricDataPoint>& reuse) {
  PrefetchStages(
      reuse,
      [](const records::MetricDataPoint& point) {
        // Only name and description are fetched as text; the map follows the same three steps as
        // for logs.
        PrefetchText(point.name);
        PrefetchText(point.description);
        PrefetchMap(point.attributes);
      },
      [](const records::MetricDataPoint& point) { PrefetchEntries(point.attributes); },
      [](const records::MetricDataPoint& point) { PrefetchEntryText(point.attributes); });
}

}  // namespace kelvra::otlp
