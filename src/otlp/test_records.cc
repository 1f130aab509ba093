/*
 * Builds OTLP protobuf messages with the field numbers written out by hand, and turns decoded
 * span, metric and log records into JSON text so that tests can compare them. The Any* and KV
 * helpers return Msg values that nest by Sub, which appends the child's current bytes as a
 * length-delimited field, so a child must be complete before it is nested. Request wraps the items
 * in one scope entry inside one resource entry. The three Describe overloads write each record's
 * fields in a fixed order and share WriteResourceAndScope and WriteNumber.
 */
#include "otlp/test_records.h"

#include "json/writer.h"

namespace kelvra::otlp::testing {

// AnyValue oneof numbers: 1 string, 2 bool, 3 int, 4 double, 5 array, 6 key-value list, 7 bytes.
Msg AnyString(std::string_view s) { return Msg().Str(1, s); }
Msg AnyBool(bool v) { return Msg().Varint(2, v); }
// The cast keeps the two's complement bits, so -1 is sent as the ten-byte varint of
// 0xFFFFFFFFFFFFFFFF, which is how protobuf int64 encodes negatives.
Msg AnyInt(int64_t v) { return Msg().Varint(3, static_cast<uint64_t>(v)); }
Msg AnyDouble(double v) { return Msg().Double(4, v); }
// The bytes go onto the wire as given, with no hex or base64 step, so a JSON fixture must carry
// its own encoding of the same bytes.
Msg AnyBytes(std::string_view raw) { return Msg().Str(7, raw); }

// ArrayValue holds its values as repeated field 1 and is then nested under AnyValue field 5.
Msg AnyArray(std::initializer_list<Msg> values) {
  Msg list;
  for (const Msg& v : values) list.Sub(1, v);
  return Msg().Sub(5, list);
}

// KeyValueList holds KeyValue messages as repeated field 1 and is then nested under AnyValue field
// 6.
Msg AnyKvlist(std::initializer_list<Msg> key_values) {
  Msg list;
  for (const Msg& kv : key_values) list.Sub(1, kv);
  return Msg().Sub(6, list);
}

// KeyValue is key in field 1 and AnyValue in field 2.
Msg KV(std::string_view key, const Msg& value) { return Msg().Str(1, key).Sub(2, value); }
// Leaves out field 2 altogether, so tests can cover a key whose value is absent rather than empty.
Msg KVNoValue(std::string_view key) { return Msg().Str(1, key); }

// Spans, metrics and logs all use this layout: the request's field 1 is a resource entry with
// resource 1, scope entry 2 and schema URL 3, and the scope entry has scope 1, items 2 and schema
// URL 3. That shared layout lets one builder serve all three signals.
std::string Request(std::initializer_list<Msg> resource_attributes, std::initializer_list<Msg> items) {
  Msg resource;
  for (const Msg& kv : resource_attributes) resource.Sub(1, kv);
  Msg scope_entry;
  // Every decoded record therefore carries scope name "scope-name" and version "1.0".
  scope_entry.Sub(1, Msg().Str(1, "scope-name").Str(2, "1.0"));
  for (const Msg& item : items) scope_entry.Sub(2, item);
  scope_entry.Str(3, "https://scope.schema");
  Msg resource_entry;
  resource_entry.Sub(1, resource).Sub(2, scope_entry).Str(3, "https://resource.schema");
  return Msg().Sub(1, resource_entry).bytes();
}

namespace {

// Adds the "resource" and "scope" keys to the object the caller already has open, so it must run
// between that caller's BeginObject and EndObject.
void WriteResourceAndScope(json::Writer& w, const records::Resource& r, const records::Scope& s) {
  w.Key("resource");
  w.BeginObject();
  w.Field("serviceName", r.service_name);
  w.Key("attributes");
  w.Write(r.attributes);
  w.Field("schemaUrl", r.schema_url);
  w.EndObject();
  w.Key("scope");
  w.BeginObject();
  w.Field("name", s.name);
  w.Field("version", s.version);
  w.Field("schemaUrl", s.schema_url);
  w.EndObject();
}

// Floats that JSON cannot hold are shown as text so that they still compare.
void WriteNumber(json::Writer& w, std::string_view key, double v) {
  w.Key(key);
  // If AppendDouble refuses the value, std::to_string formats it with %f (for example infinity
  // becomes "inf"). Two non-finite fields then still compare as equal text.
  if (std::string text; json::AppendDouble(text, v)) {
    w.Raw(text);
  } else {
    w.String(std::to_string(v));
  }
}

}  // namespace

// Writes every field, including empty ones, in the same order for each span, so that a diff lines
// up field by field.
std::string Describe(const std::vector<records::Span>& spans) {
  std::string out;
  json::Writer w(out, true);
  w.BeginArray();
  for (const records::Span& s : spans) {
    w.BeginObject();
    w.Field("traceId", s.trace_id);
    w.Field("spanId", s.span_id);
    w.Field("parentSpanId", s.parent_span_id);
    w.Field("name", s.name);
    w.Field("kind", records::SpanKindText(s.kind));
    w.Field("startTime", s.start_time);
    w.Field("endTime", s.end_time);
    WriteNumber(w, "durationMs", s.duration_ms);
    w.Field("statusCode", records::SpanStatusCodeText(s.status.code));
    w.Field("statusMessage", s.status.message);
    w.Key("attributes");
    w.Write(s.attributes);
    w.Key("events");
    w.BeginArray();
    for (const records::SpanEvent& e : s.events) {
      w.BeginObject();
      w.Field("name", e.name);
      w.Field("timestamp", e.timestamp);
      w.Key("attributes");
      w.Write(e.attributes);
      w.EndObject();
    }
    w.EndArray();
    w.Key("links");
    w.BeginArray();
    for (const records::SpanLink& l : s.links) {
      w.BeginObject();
      w.Field("traceId", l.trace_id);
      w.Field("spanId", l.span_id);
      w.Key("attributes");
      w.Write(l.attributes);
      w.EndObject();
    }
    w.EndArray();
    WriteResourceAndScope(w, s.resource, s.scope);
    w.Field("ownerConnId", s.owner_conn_id);
    w.EndObject();
  }
  w.EndArray();
  return out;
}

// Writes every field of every point whatever its type, so a gauge point still shows count, buckets
// and quantiles. A value set on the wrong type then still shows up in a diff.
std::string Describe(const std::vector<records::MetricDataPoint>& points) {
  std::string out;
  json::Writer w(out, true);
  w.BeginArray();
  for (const records::MetricDataPoint& p : points) {
    w.BeginObject();
    w.Field("name", p.name);
    w.Field("description", p.description);
    w.Field("unit", p.unit);
    w.Field("type", p.type);
    w.Field("timestamp", p.timestamp);
    w.Field("startTime", p.start_time);
    w.Key("attributes");
    w.Write(p.attributes);
    w.Field("flags", p.flags);
    // Value, sum, min and max go through WriteNumber because they are doubles that may not be
    // finite.
    WriteNumber(w, "value", p.value);
    w.Field("isMonotonic", p.is_monotonic);
    w.Field("temporality", p.temporality);
    w.Field("count", p.count);
    WriteNumber(w, "sum", p.sum);
    WriteNumber(w, "min", p.min);
    WriteNumber(w, "max", p.max);
    w.Key("bucketCounts");
    w.BeginArray();
    for (uint64_t c : p.bucket_counts) w.Uint(c);
    w.EndArray();
    w.Key("explicitBounds");
    w.BeginArray();
    for (double b : p.explicit_bounds) w.Double(b);
    w.EndArray();
    w.Key("quantiles");
    w.BeginArray();
    for (const records::QuantileValue& q : p.quantiles) {
      w.BeginObject();
      w.Field("quantile", q.quantile);
      w.Field("value", q.value);
      w.EndObject();
    }
    w.EndArray();
    WriteResourceAndScope(w, p.resource, p.scope);
    w.EndObject();
  }
  w.EndArray();
  return out;
}

// The record id is included, so two decoders must agree on it as well as on the decoded content.
std::string Describe(const std::vector<records::LogRecord>& logs) {
  std::string out;
  json::Writer w(out, true);
  w.BeginArray();
  for (const records::LogRecord& l : logs) {
    w.BeginObject();
    w.Field("id", l.id);
    w.Field("timestamp", l.timestamp);
    w.Field("severityNumber", l.severity_number);
    w.Field("severityText", l.severity_text);
    w.Field("body", l.body);
    w.Key("attributes");
    w.Write(l.attributes);
    w.Field("traceId", l.trace_id);
    w.Field("spanId", l.span_id);
    WriteResourceAndScope(w, l.resource, l.scope);
    w.EndObject();
  }
  w.EndArray();
  return out;
}

}  // namespace kelvra::otlp::testing
