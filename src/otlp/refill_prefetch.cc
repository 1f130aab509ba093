#include "otlp/refill_prefetch.h"

#include <cstddef>
#include <string>

namespace kelvra::otlp {
namespace {

constexpr size_t kCacheLine = 64;

void PrefetchBytes(const void* start, size_t size) {
  const char* p = static_cast<const char*>(start);
  for (size_t offset = 0; offset < size; offset += kCacheLine) __builtin_prefetch(p + offset, 1);
}

template <typename T>
void PrefetchObject(const T& object) {
  PrefetchBytes(&object, sizeof(T));
}

// Heap text only: short strings live inside the record.
void PrefetchText(const std::string& text) {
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
void PrefetchStages(const std::vector<Record>& records, size_t next, Stage2 stage2, Stage3 stage3, Stage4 stage4) {
  const size_t n = records.size();
  if (next + 3 < n) PrefetchObject(records[next + 3]);
  if (next + 2 < n) stage2(records[next + 2]);
  if (next + 1 < n) stage3(records[next + 1]);
  if (next < n) stage4(records[next]);
}

}  // namespace

void PrefetchNextRecords(const std::vector<records::Span>& records, size_t next) {
  PrefetchStages(
      records, next,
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
        PrefetchEntries(span.attributes);
        for (const records::SpanEvent& event : span.events) {
          PrefetchText(event.name);
          PrefetchMap(event.attributes);
        }
        for (const records::SpanLink& link : span.links) PrefetchMap(link.attributes);
      },
      [](const records::Span& span) {
        PrefetchEntryText(span.attributes);
        for (const records::SpanEvent& event : span.events) PrefetchEntries(event.attributes);
        for (const records::SpanLink& link : span.links) PrefetchEntries(link.attributes);
      });
}

void PrefetchNextRecords(const std::vector<records::LogRecord>& records, size_t next) {
  PrefetchStages(
      records, next,
      [](const records::LogRecord& record) {
        PrefetchText(record.body);
        PrefetchText(record.trace_id);
        PrefetchText(record.span_id);
        PrefetchMap(record.attributes);
      },
      [](const records::LogRecord& record) { PrefetchEntries(record.attributes); },
      [](const records::LogRecord& record) { PrefetchEntryText(record.attributes); });
}

void PrefetchNextRecords(const std::vector<records::MetricDataPoint>& records, size_t next) {
  PrefetchStages(
      records, next,
      [](const records::MetricDataPoint& point) {
        PrefetchText(point.name);
        PrefetchText(point.description);
        PrefetchMap(point.attributes);
      },
      [](const records::MetricDataPoint& point) { PrefetchEntries(point.attributes); },
      [](const records::MetricDataPoint& point) { PrefetchEntryText(point.attributes); });
}

}  // namespace kelvra::otlp
