/*
 * Estimates how many bytes a stored span, metric point or log record takes. Each estimate starts
 * from sizeof the record and adds a heap block for every string too long to stay inline, every
 * vector with capacity and every JSON attribute tree, each block with a fixed overhead. Attribute
 * maps may be shared between records, so each holder is charged only its share by use_count. An
 * optional memo keeps the last resource map measured, so a run of records with the same resource
 * walks that map once.
 */
#include "records/record_bytes.h"

#include <string>
#include <vector>

namespace kelvra::records {
namespace {

// Texts up to this length live inside the string object.
const size_t kInlineText = std::string().capacity();
// What a heap block costs beyond its bytes (allocator bookkeeping, rounding).
constexpr size_t kBlockOverhead = 16;

// Inline strings already lie inside sizeof of the record and add nothing; a heap string costs its
// capacity, one terminator byte and the block overhead, e.g. capacity 40 gives 40 + 1 + 16 = 57.
size_t TextBytes(const std::string& s) { return s.capacity() > kInlineText ? s.capacity() + 1 + kBlockOverhead : 0; }

template <typename T>
size_t ListBytes(const std::vector<T>& list) {
  // Capacity rather than size is charged, since the whole block is reserved; e.g. capacity 3 of an
  // 8-byte type gives 24 + 16 = 40, and an empty capacity costs nothing.
  return list.capacity() == 0 ? 0 : list.capacity() * sizeof(T) + kBlockOverhead;
}

// Declared ahead because ObjectBytes and ValueBytes call each other on nested values.
size_t ValueBytes(const json::Value& value);

size_t ObjectBytes(const json::Object& object) {
  // The entry block is estimated from the entry count, then each key and value adds its own heap
  // bytes.
  size_t bytes = object.empty() ? 0 : object.size() * sizeof(json::Object::Entry) + kBlockOverhead;
  for (const auto& [key, value] : object) bytes += TextBytes(key) + ValueBytes(value);
  return bytes;
}

size_t ValueBytes(const json::Value& value) {
  switch (value.type()) {
    case json::Value::Type::kString: return TextBytes(value.AsString());
    case json::Value::Type::kArray: {
      size_t bytes = ListBytes(value.AsArray());
      for (const json::Value& item : value.AsArray()) bytes += ValueBytes(item);
      return bytes;
    }
    case json::Value::Type::kObject: return ObjectBytes(value.AsObject());
    // Other value types add nothing beyond the entry or slot that already holds them.
    default: return 0;
  }
}

// This record's share of a map it may hold together with others.
size_t MapBytes(const AttributeMap& map, ResourceMapMemo* memo = nullptr) {
  // A record without a map is charged nothing.
  if (!map) return 0;
  size_t whole;
  // The memo applies only when it refers to this very map; any other map is measured and then
  // replaces the memo.
  if (memo != nullptr && memo->map == map.get()) {
    whole = memo->bytes;
  } else {
    // The whole map is the object itself in its own heap block plus everything it holds.
    whole = sizeof(json::Object) + kBlockOverhead + ObjectBytes(*map);
    if (memo != nullptr) *memo = ResourceMapMemo{map.get(), whole};
  }
  const long holders = map.use_count();
  // Integer division splits the whole among the current holders, e.g. 900 bytes held by 3 records
  // charges 300 each.
  return holders > 1 ? whole / static_cast<size_t>(holders) : whole;
}

size_t ResourceBytes(const Resource& r, ResourceMapMemo* memo) {
  // Only the resource map uses the memo.
  return TextBytes(r.service_name) + MapBytes(r.attributes, memo) + TextBytes(r.schema_url);
}

size_t ScopeBytes(const Scope& s) { return TextBytes(s.name) + TextBytes(s.version) + TextBytes(s.schema_url); }

}  // namespace

size_t RecordBytes(const Span& span, ResourceMapMemo* memo) {
  // Attribute maps of the span, its events and its links are measured without the memo; only the
  // resource goes through it.
  size_t bytes = sizeof(Span) + TextBytes(span.trace_id) + TextBytes(span.span_id) + TextBytes(span.parent_span_id) +
                 TextBytes(span.name) + TextBytes(span.status.message) + MapBytes(span.attributes) +
                 ListBytes(span.events) + ListBytes(span.links) + ResourceBytes(span.resource, memo) +
                 ScopeBytes(span.scope) + TextBytes(span.owner_conn_id);
  // ListBytes above covers the event and link slots; these loops add what each element holds on
  // the heap.
  for (const SpanEvent& e : span.events) bytes += TextBytes(e.name) + MapBytes(e.attributes);
  for (const SpanLink& l : span.links) bytes += TextBytes(l.trace_id) + TextBytes(l.span_id) + MapBytes(l.attributes);
  return bytes;
}

size_t RecordBytes(const MetricDataPoint& p, ResourceMapMemo* memo) {
  // The three numeric lists are charged by capacity only, as their elements hold nothing on the
  // heap.
  return sizeof(MetricDataPoint) + TextBytes(p.name) + TextBytes(p.description) + TextBytes(p.unit) +
         TextBytes(p.type) + MapBytes(p.attributes) + ResourceBytes(p.resource, memo) + ScopeBytes(p.scope) +
         TextBytes(p.temporality) + ListBytes(p.bucket_counts) + ListBytes(p.explicit_bounds) + ListBytes(p.quantiles) +
         TextBytes(p.owner_conn_id);
}

size_t RecordBytes(const LogRecord& log, ResourceMapMemo* memo) {
  // Logs and points take the memo the same way spans do, only for their resource.
  return sizeof(LogRecord) + TextBytes(log.id) + TextBytes(log.severity_text) + TextBytes(log.body) +
         MapBytes(log.attributes) + TextBytes(log.trace_id) + TextBytes(log.span_id) +
         ResourceBytes(log.resource, memo) + ScopeBytes(log.scope) + TextBytes(log.owner_conn_id);
}

}  // namespace kelvra::records
