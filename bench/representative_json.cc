/*
 * Turns a vector of spans into one OTLP/JSON traces request body, written through json::Writer
 * into a string. RepresentativeSpansJson opens a single resourceSpans entry and a single
 * scopeSpans entry, takes the resource attributes, scope name and version and schema URL from the
 * first span, then writes every span under them. WriteAttributesJson renders resource, span and
 * event attributes alike as key/value objects.
 */
#include "representative_json.h"

#include <string>

#include "json/writer.h"

namespace kelvra::otlp {
namespace {

// Each attribute becomes {"key": ..., "value": {<kind>Value: ...}}; integers go out as decimal
// strings (200 as "200"), while doubles and bools stay JSON numbers and literals.
void WriteAttributesJson(json::Writer& w, const json::Object& attributes) {
  w.BeginArray();
  for (const auto& [key, value] : attributes) {
    w.BeginObject();
    w.Field("key", key);
    w.Key("value");
    w.BeginObject();
    switch (value.type()) {
      case json::Value::Type::kString: w.Field("stringValue", value.AsString()); break;
      case json::Value::Type::kInt: w.Field("intValue", std::to_string(value.AsInt())); break;
      case json::Value::Type::kDouble: w.Field("doubleValue", value.AsDouble()); break;
      case json::Value::Type::kBool: w.Field("boolValue", value.AsBool()); break;
      // Every element is read with AsString and written as a stringValue, which matches the string
      // arrays the representative spans carry.
      case json::Value::Type::kArray:
        w.Key("arrayValue");
        w.BeginObject();
        w.Key("values");
        w.BeginArray();
        for (const json::Value& v : value.AsArray()) {
          w.BeginObject();
          w.Field("stringValue", v.AsString());
          w.EndObject();
        }
        w.EndArray();
        w.EndObject();
        break;
      // Any other value kind leaves an empty value object, still closed by the two EndObject calls
      // below.
      default: break;
    }
    w.EndObject();
    w.EndObject();
  }
  w.EndArray();
}

}  // namespace

// spans[0] supplies the resource, scope and schema URL, so the vector must hold at least one span,
// and every span is written as if it shared them.
std::string RepresentativeSpansJson(const std::vector<records::Span>& spans) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("resourceSpans");
  w.BeginArray();
  w.BeginObject();
  w.Key("resource");
  w.BeginObject();
  w.Key("attributes");
  WriteAttributesJson(w, *spans[0].resource.attributes);
  w.EndObject();
  w.Key("scopeSpans");
  w.BeginArray();
  w.BeginObject();
  w.Key("scope");
  w.BeginObject();
  w.Field("name", spans[0].scope.name);
  w.Field("version", spans[0].scope.version);
  w.EndObject();
  w.Key("spans");
  w.BeginArray();
  for (const records::Span& s : spans) {
    w.BeginObject();
    w.Field("traceId", s.trace_id);
    w.Field("spanId", s.span_id);
    w.Field("parentSpanId", s.parent_span_id);
    w.Field("name", s.name);
    // Enums go out as their numbers, not their names.
    w.Field("kind", records::SpanKindNumber(s.kind));
    w.Field("startTimeUnixNano", std::to_string(s.start_time.UnixNanos()));
    w.Field("endTimeUnixNano", std::to_string(s.end_time.UnixNanos()));
    w.Key("attributes");
    WriteAttributesJson(w, *s.attributes);
    w.Key("events");
    w.BeginArray();
    for (const records::SpanEvent& e : s.events) {
      w.BeginObject();
      w.Field("timeUnixNano", std::to_string(e.timestamp.UnixNanos()));
      w.Field("name", e.name);
      w.Key("attributes");
      WriteAttributesJson(w, *e.attributes);
      w.EndObject();
    }
    w.EndArray();
    w.Key("status");
    w.BeginObject();
    if (!s.status.message.empty()) w.Field("message", s.status.message);
    // Only an error status writes a code (2), so an unset status with no message becomes an empty
    // object.
    if (s.status.code == records::SpanStatusCode::kError) w.Field("code", 2);
    w.EndObject();
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  w.EndArray();
  // schemaUrl belongs to the resourceSpans entry, so it is written after the scopeSpans array
  // closes.
  w.Field("schemaUrl", spans[0].resource.schema_url);
  w.EndObject();
  w.EndArray();
  w.EndObject();
  return out;
}

}  // namespace kelvra::otlp
