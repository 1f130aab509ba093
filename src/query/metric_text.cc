/*
 * Turns metric values and attribute maps into the flat texts used for series identity and display.
 * Scalars are written directly, and any other value goes through the JSON writer. Attribute pairs
 * are joined in map order, and the series key wraps the resource and point attribute texts.
 * AppendMetricAttributes appends in place, so callers building keys can reuse one buffer.
 */
#include "query/metric_text.h"

#include <charconv>

#include "base/case_fold.h"
#include "json/writer.h"

namespace kelvra::query {

std::string NormalizeMetricType(std::string_view type) {
  const std::string lower = ToLowerText(type);
  // For example, "Counter" becomes "sum" and "GAUGE" becomes "gauge", while "Delta" comes back as
  // "Delta" with its original letters.
  if (lower == "sum" || lower == "counter") return "sum";
  if (lower == "gauge" || lower == "histogram" || lower == "summary" || lower == "exponential_histogram") {
    return lower;
  }
  return std::string(type);
}

namespace {

void AppendMetricValue(std::string& out, const json::Value& value) {
  // Scalars directly: this runs for every attribute of every point.
  switch (value.type()) {
    case json::Value::Type::kString: out.append(value.AsString()); return;
    case json::Value::Type::kInt: {
      // The 24 bytes exceed the 20 characters of the longest int64, "-9223372036854775808", so the
      // result always fits.
      char buf[24];
      const auto end = std::to_chars(buf, buf + sizeof buf, value.AsInt()).ptr;
      out.append(buf, end);
      return;
    }
    case json::Value::Type::kBool: out.append(value.AsBool() ? "true" : "false"); return;
    case json::Value::Type::kNull: out.append("null"); return;
    case json::Value::Type::kDouble:
      // When the double cannot be written as a JSON number, the writer's name for the non-finite
      // value is appended instead.
      if (!json::AppendDouble(out, value.AsDouble())) out.append(json::NonFiniteName(value.AsDouble()));
      return;
    default: break;
  }
  std::string encoded;
  json::Writer w(encoded);
  w.Write(value);
  out.append(encoded);
}

}  // namespace

void AppendMetricAttributes(std::string& out, const json::AttributeMap& attributes) {
  // A null map writes nothing, the same as an empty one.
  if (!attributes) return;
  bool first = true;
  for (const auto& [key, value] : *attributes) {  // already in key byte order
    if (!first) out.push_back(',');
    first = false;
    // For example, {a:1,b:"x"} gives "a=1,b=x", with string values left unquoted.
    out.append(key).push_back('=');
    AppendMetricValue(out, value);
  }
}

std::string StringifyMetricValue(const json::Value& value) {
  std::string out;
  AppendMetricValue(out, value);
  return out;
}

std::string StringifyMetricAttributes(const json::AttributeMap& attributes) {
  std::string out;
  AppendMetricAttributes(out, attributes);
  return out;
}

// For example, resource {host:"h1"} with no point attributes gives "resource:host=h1|point:".
std::string MetricPreviewSeriesKey(const records::MetricDataPoint& point) {
  std::string key = "resource:";
  AppendMetricAttributes(key, point.resource.attributes);
  key.append("|point:");
  AppendMetricAttributes(key, point.attributes);
  return key;
}

}  // namespace kelvra::query
