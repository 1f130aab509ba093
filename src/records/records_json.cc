/*
 * Writes each record as a JSON object through json::Writer, with nested parts written by their own
 * overloads and keys in a fixed order. Metric points go through WritePoint, which either writes
 * every member itself or, given a MetricPointJsonCache, copies in text prepared earlier for the
 * header, start time, attributes, resource and scope. Each cache lookup first tries the entry used
 * last, then a key (metric name, content hash, map address or scope name) that leads to a deque of
 * candidates compared in full. On a miss it encodes the part and stores it. Attribute maps count
 * as equal only when hashing and bitwise comparison show they would be written byte for byte
 * alike.
 */
#include "records/records_json.h"

#include <bit>
#include <cstring>
#include <optional>
#include <vector>

namespace kelvra::records {
namespace {

template <typename T>
void WriteList(json::Writer& w, const std::vector<T>& items) {
  w.BeginArray();
  for (const T& item : items) WriteJson(w, item);
  w.EndArray();
}

// Used only for the snapshot's lists: an empty list becomes null instead of [].
template <typename T>
void WriteListOrNull(json::Writer& w, const std::vector<T>& items) {
  if (items.empty()) {
    w.Null();
  } else {
    WriteList(w, items);
  }
}

}  // namespace

void WriteJson(json::Writer& w, const SpanStatus& status) {
  w.BeginObject();
  w.Field("code", SpanStatusCodeText(status.code));
  w.FieldOmitEmpty("message", status.message);
  w.EndObject();
}

void WriteJson(json::Writer& w, const SpanEvent& event) {
  w.BeginObject();
  w.Field("name", event.name);
  w.Field("timeUnixNano", event.timestamp);
  w.Key("attributes");
  w.Write(event.attributes);
  w.EndObject();
}

void WriteJson(json::Writer& w, const SpanLink& link) {
  w.BeginObject();
  w.Field("traceId", link.trace_id);
  w.Field("spanId", link.span_id);
  w.Key("attributes");
  w.Write(link.attributes);
  w.EndObject();
}

void WriteJson(json::Writer& w, const Resource& resource) {
  w.BeginObject();
  w.FieldOmitEmpty("serviceName", resource.service_name);
  w.Key("attributes");
  w.Write(resource.attributes);
  w.FieldOmitEmpty("schemaUrl", resource.schema_url);
  w.EndObject();
}

void WriteJson(json::Writer& w, const Scope& scope) {
  w.BeginObject();
  w.Field("name", scope.name);
  w.FieldOmitEmpty("version", scope.version);
  w.FieldOmitEmpty("schemaUrl", scope.schema_url);
  w.EndObject();
}

// The trace id comes first, then the span's own members from WriteOwnMembers, then resource and
// scope; WriteOwnMembers must keep writing no braces for this object to close correctly.
void WriteJson(json::Writer& w, const Span& span) {
  w.BeginObject();
  w.Field("traceId", span.trace_id);
  WriteOwnMembers(w, span);
  w.Key("resource");
  WriteJson(w, span.resource);
  w.Key("scope");
  WriteJson(w, span.scope);
  w.EndObject();
}

// Writes members into an object its caller has opened, with no braces of its own.
void WriteOwnMembers(json::Writer& w, const Span& span) {
  w.Field("spanId", span.span_id);
  w.FieldOmitEmpty("parentSpanId", span.parent_span_id);
  w.Field("name", span.name);
  w.Field("kind", SpanKindText(span.kind));
  w.Field("startTimeUnixNano", span.start_time);
  w.Field("endTimeUnixNano", span.end_time);
  w.Field("durationMs", span.duration_ms);
  w.Key("status");
  WriteJson(w, span.status);
  w.Key("attributes");
  w.Write(span.attributes);
  w.Key("events");
  // Events and links are always written, as [] when empty, unlike the snapshot's lists.
  WriteList(w, span.events);
  w.Key("links");
  WriteList(w, span.links);
}

void WriteJson(json::Writer& w, const QuantileValue& quantile) {
  w.BeginObject();
  w.Field("quantile", quantile.quantile);
  w.Field("value", quantile.value);
  w.EndObject();
}

namespace {

void WriteHeaderMembers(json::Writer& w, const MetricDataPoint& point) {
  w.Field("name", point.name);
  w.FieldOmitEmpty("description", point.description);
  w.FieldOmitEmpty("unit", point.unit);
  w.Field("type", point.type);
}

// The point's JSON; its shared parts come from `cache` when one is given.
void WritePoint(json::Writer& w, const MetricDataPoint& point, MetricPointJsonCache* cache) {
  w.BeginObject();
  if (cache != nullptr) {
    // The header text is stored without braces, so it splices in as members of the object opened
    // above.
    w.RawMembers(cache->HeaderMembers(point));
  } else {
    WriteHeaderMembers(w, point);
  }
  w.Field("timeUnixNano", point.timestamp);
  w.Key("startTimeUnixNano");
  // A cached start time arrives already quoted, so it is written raw in place of w.Time.
  if (cache != nullptr) {
    w.Raw(cache->StartTimeJson(point.start_time));
  } else {
    w.Time(point.start_time);
  }
  w.Key("attributes");
  if (cache != nullptr) {
    w.Raw(cache->AttributesJson(point.attributes));
  } else {
    w.Write(point.attributes);
  }
  w.Key("resource");
  if (cache != nullptr) {
    w.Raw(cache->ResourceJson(point.resource));
  } else {
    WriteJson(w, point.resource);
  }
  w.Key("scope");
  if (cache != nullptr) {
    w.Raw(cache->ScopeJson(point.scope));
  } else {
    WriteJson(w, point.scope);
  }
  // Each of these is left out when it holds its zero value; a bare point therefore ends right
  // after "scope".
  w.FieldOmitEmpty("flags", point.flags);
  w.FieldOmitEmpty("value", point.value);
  w.FieldOmitEmpty("isMonotonic", point.is_monotonic);
  w.FieldOmitEmpty("temporality", point.temporality);
  w.FieldOmitEmpty("count", point.count);
  w.FieldOmitEmpty("sum", point.sum);
  w.FieldOmitEmpty("min", point.min);
  w.FieldOmitEmpty("max", point.max);
  // The lists are left out entirely when empty rather than written as [].
  if (!point.bucket_counts.empty()) {
    w.Key("bucketCounts");
    w.BeginArray();
    for (uint64_t c : point.bucket_counts) w.Uint(c);
    w.EndArray();
  }
  if (!point.explicit_bounds.empty()) {
    w.Key("explicitBounds");
    w.BeginArray();
    for (double b : point.explicit_bounds) w.Double(b);
    w.EndArray();
  }
  if (!point.quantiles.empty()) {
    w.Key("quantiles");
    WriteList(w, point.quantiles);
  }
  w.EndObject();
}

// What `write` writes into an object, without the braces.
template <typename Fn>
std::string EncodeMembers(Fn&& write) {
  std::string text;
  json::Writer w(text);
  w.BeginObject();
  write(w);
  w.EndObject();
  // Strips the opening and closing braces: an object reading {"name":"m","type":"gauge"} yields
  // "name":"m","type":"gauge".
  return text.substr(1, text.size() - 2);
}

// Folds v into h by xor and multiplication, then folds the high bits back down by a shift of 29.
uint64_t Mix(uint64_t h, uint64_t v) {
  h = (h ^ v) * 0x9e3779b97f4a7c15ull;
  return h ^ (h >> 29);
}

// Attribute keys and values are short: eight bytes at a time, inline.
uint64_t MixText(uint64_t h, std::string_view s) {
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    h = Mix(h, word);
  }
  uint64_t tail = 0;
  // Copies the last zero to seven bytes into a zeroed word. At a size of exactly a multiple of
  // eight this copies nothing.
  std::memcpy(&tail, s.data() + i, s.size() - i);
  // The length goes into the top byte, so "ab" and "ab" followed by a zero byte, whose zero-padded
  // tails match, still hash apart.
  return Mix(h, tail ^ (uint64_t{s.size()} << 56));
}

// A hash of a map of scalars, or nullopt when it holds a list or a map.
// Floats count by their bits: 0 and -0 are written differently.
std::optional<uint64_t> ScalarMapHash(const json::Object& map) {
  // Seeding with the entry count separates maps whose entries hash alike in sequence.
  uint64_t h = map.size();
  for (const auto& [key, value] : map) {
    // The value's type is mixed in with the key, so int 0 and double 0 hash apart even though both
    // read as zero.
    h = Mix(MixText(h, key), static_cast<uint64_t>(value.type()));
    switch (value.type()) {
      case json::Value::Type::kNull: break;
      case json::Value::Type::kBool: h = Mix(h, value.AsBool()); break;
      case json::Value::Type::kInt: h = Mix(h, static_cast<uint64_t>(value.AsInt())); break;
      // Bits rather than value: 0.0 and -0.0 hash apart, matching how they are written.
      case json::Value::Type::kDouble: h = Mix(h, std::bit_cast<uint64_t>(value.AsDouble())); break;
      case json::Value::Type::kString: h = MixText(h, value.AsString()); break;
      case json::Value::Type::kArray:
      // Nested values are not hashed; such maps are encoded afresh for each point.
      case json::Value::Type::kObject: return std::nullopt;
    }
  }
  return h;
}

// Equal maps of scalars, floats compared by their bits.
bool SameScalars(const json::Object& a, const json::Object& b) {
  if (a.size() != b.size()) return false;
  // Walks both maps in step. Their sizes already match, so y cannot run past b's end.
  for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
    if (x->first != y->first || x->second.type() != y->second.type()) return false;
    // Doubles are compared bit for bit, so 0.0 and -0.0 differ; every other value type uses the
    // value's own ==.
    if (x->second.IsDouble()
            ? std::bit_cast<uint64_t>(x->second.AsDouble()) != std::bit_cast<uint64_t>(y->second.AsDouble())
            : !(x->second == y->second)) {
      return false;
    }
  }
  return true;
}

template <typename T>
std::string Encode(const T& value) {
  std::string text;
  json::Writer w(text);
  WriteJson(w, value);
  return text;
}

}  // namespace

void WriteJson(json::Writer& w, const MetricDataPoint& point) { WritePoint(w, point, nullptr); }

void WriteJson(json::Writer& w, const MetricDataPoint& point, MetricPointJsonCache& cache) {
  // Cached text carries no indentation.
  WritePoint(w, point, w.indenting() ? nullptr : &cache);
}

std::string_view MetricPointJsonCache::HeaderMembers(const MetricDataPoint& point) {
  auto same = [&point](const Header& h) {
    return h.name == point.name && h.type == point.type && h.unit == point.unit && h.description == point.description;
  };
  // Consecutive points of one metric hit here without a map lookup.
  if (last_header_ != nullptr && same(*last_header_)) return last_header_->json;
  // Creates an empty deque for a new name; the deque keeps the address of each Header stable, so
  // last_header_ remains valid.
  std::deque<Header>& same_name = headers_[point.name];
  for (const Header& h : same_name) {
    // Remembers the hit so that the next point of the same header takes the fast path.
    if (same(h)) return (last_header_ = &h)->json;
  }
  // A name seen with another description, unit or type gets its own entry beside the others of
  // that name.
  same_name.push_back(Header{point.name, point.description, point.unit, point.type,
                             EncodeMembers([&](json::Writer& w) { WriteHeaderMembers(w, point); })});
  return (last_header_ = &same_name.back())->json;
}

std::string_view MetricPointJsonCache::StartTimeJson(Timestamp start) {
  // The empty check covers the first call: a default Timestamp would otherwise equal the default
  // last_start_ and return empty text. Once filled, the text is never empty, since it always holds
  // the quotes.
  if (last_start_json_.empty() || start != last_start_) {
    last_start_ = start;
    last_start_json_ = '"';
    AppendRfc3339(last_start_json_, start);
    last_start_json_ += '"';
  }
  return last_start_json_;
}

std::string_view MetricPointJsonCache::AttributesJson(const AttributeMap& attributes) {
  // A map that was never made is written as null, as the uncached writer does.
  if (!attributes) return "null";
  const std::optional<size_t> hash = ScalarMapHash(*attributes);
  // The result lives in uncached_, which the next such call overwrites, so the view is good only
  // until then.
  if (!hash) {
    uncached_.clear();
    json::Writer w(uncached_);
    w.Write(attributes);
    return uncached_;
  }
  std::deque<EncodedAttributes>& same_hash = attributes_[*hash];
  for (const EncodedAttributes& a : same_hash) {
    // Same object is the quick check; otherwise maps with equal hashes are compared in full, so a
    // hash collision only lengthens this list.
    if (a.attributes == attributes || SameScalars(*a.attributes, *attributes)) return a.json;
  }
  std::string json;
  json::Writer w(json);
  w.Write(attributes);
  // Storing the AttributeMap keeps the map alive, so its address cannot be reused by another map
  // while the cache exists.
  same_hash.push_back(EncodedAttributes{attributes, std::move(json)});
  return same_hash.back().json;
}

std::string_view MetricPointJsonCache::ResourceJson(const Resource& resource) {
  auto same = [&resource](const EncodedResource& r) {
    // The map is compared by identity: an equal map in another object gets its own entry, which
    // encodes to the same text.
    return r.attributes == resource.attributes && r.service_name == resource.service_name &&
           r.schema_url == resource.schema_url;
  };
  if (last_resource_ != nullptr && same(*last_resource_)) return last_resource_->json;
  // Keyed by the map's address; every resource whose map was never made shares the nullptr key.
  std::deque<EncodedResource>& same_map = resources_[resource.attributes.get()];
  for (const EncodedResource& r : same_map) {
    if (same(r)) return (last_resource_ = &r)->json;
  }
  // Holding the map here keeps the address key from being reused by another map.
  same_map.push_back(
      EncodedResource{resource.attributes, resource.service_name, resource.schema_url, Encode(resource)});
  return (last_resource_ = &same_map.back())->json;
}

std::string_view MetricPointJsonCache::ScopeJson(const Scope& scope) {
  auto same = [&scope](const EncodedScope& s) {
    return s.name == scope.name && s.version == scope.version && s.schema_url == scope.schema_url;
  };
  // The scope is compared field by field; the name alone is only the lookup key.
  if (last_scope_ != nullptr && same(*last_scope_)) return last_scope_->json;
  std::deque<EncodedScope>& same_name = scopes_[scope.name];
  for (const EncodedScope& s : same_name) {
    if (same(s)) return (last_scope_ = &s)->json;
  }
  same_name.push_back(EncodedScope{scope.name, scope.version, scope.schema_url, Encode(scope)});
  return (last_scope_ = &same_name.back())->json;
}

void WriteJson(json::Writer& w, const LogRecord& log) {
  w.BeginObject();
  w.Field("id", log.id);
  w.Field("timeUnixNano", log.timestamp);
  // Widened to int64_t before the write; a severity of 0 is left out.
  w.FieldOmitEmpty("severityNumber", int64_t{log.severity_number});
  w.FieldOmitEmpty("severityText", log.severity_text);
  w.Field("body", log.body);
  w.Key("attributes");
  w.Write(log.attributes);
  w.FieldOmitEmpty("traceId", log.trace_id);
  w.FieldOmitEmpty("spanId", log.span_id);
  w.Key("resource");
  WriteJson(w, log.resource);
  w.Key("scope");
  WriteJson(w, log.scope);
  w.EndObject();
}

void WriteJson(json::Writer& w, const TelemetrySnapshot& snapshot) {
  w.BeginObject();
  w.Key("spans");
  // Each empty buffer is written as null rather than [].
  WriteListOrNull(w, snapshot.spans);
  w.Key("metrics");
  WriteListOrNull(w, snapshot.metrics);
  w.Key("logs");
  WriteListOrNull(w, snapshot.logs);
  w.EndObject();
}

}  // namespace kelvra::records
