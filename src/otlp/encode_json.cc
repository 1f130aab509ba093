/*
 * Writes stored spans, metric points and log records as OTLP/JSON requests through a json::Writer,
 * appending to the caller's string. WriteRequest opens the resource list and hands
 * ForEachResourceAndScopeRun three callbacks: open a resource entry, write one scope entry with
 * its items, and close the resource entry. The writer's objects and arrays balance only if those
 * callbacks come in that order. The item writers send spans and logs one by one, while metric
 * points are grouped again into one metric per run that SameMetric joins. Attribute values go
 * through WriteAnyValue recursively, and empty text, zero times and empty maps are left out, so an
 * absent field decodes to the same record.
 */
#include "otlp/encode_json.h"

#include <string_view>

#include "json/writer.h"
#include "otlp/convert.h"
#include "otlp/record_grouping.h"

namespace kelvra::otlp {
namespace {

// Declared ahead because WriteKeyValues and WriteAnyValue call each other for nested key-value
// lists.
void WriteAnyValue(json::Writer& w, const json::Value& v);

// Each entry becomes {"key":…,"value":AnyValue}, in the object's own iteration order.
void WriteKeyValues(json::Writer& w, const json::Object& object) {
  w.BeginArray();
  for (const auto& [key, value] : object) {
    w.BeginObject();
    w.Field("key", key);
    w.Key("value");
    WriteAnyValue(w, value);
    w.EndObject();
  }
  w.EndArray();
}

// Written only when the map holds something: an absent list decodes to the
// same empty map.
void WriteAttributes(json::Writer& w, std::string_view key, const json::AttributeMap& attributes) {
  // A null map and an empty map are both skipped, so neither writes an "attributes" key.
  if (!attributes || attributes->empty()) return;
  w.Key(key);
  WriteKeyValues(w, *attributes);
}

// 64-bit integers are strings in OTLP/JSON: JavaScript readers would round
// them as numbers.
void WriteInt64(json::Writer& w, int64_t v) { w.String(std::to_string(v)); }
// For example, 1500 is written as the string "1500", not the number 1500.
void WriteUint64(json::Writer& w, uint64_t v) { w.String(std::to_string(v)); }

// An AnyValue object; null is the empty object (no value).
void WriteAnyValue(json::Writer& w, const json::Value& v) {
  w.BeginObject();
  switch (v.type()) {
    case json::Value::Type::kNull: break;
    case json::Value::Type::kBool: w.Field("boolValue", v.AsBool()); break;
    case json::Value::Type::kInt:
      w.Key("intValue");
      WriteInt64(w, v.AsInt());
      break;
    case json::Value::Type::kDouble: w.Field("doubleValue", v.AsDouble()); break;  // non-finite as "NaN"...
    case json::Value::Type::kString: w.Field("stringValue", v.AsString()); break;
    // An empty array still writes "values":[], which keeps it apart from the empty object that
    // stands for null.
    case json::Value::Type::kArray:
      w.Key("arrayValue");
      w.BeginObject();
      w.Key("values");
      w.BeginArray();
      for (const json::Value& element : v.AsArray()) WriteAnyValue(w, element);
      w.EndArray();
      w.EndObject();
      break;
    // Nested objects recurse through WriteKeyValues, so a list inside a list keeps its depth.
    case json::Value::Type::kObject:
      w.Key("kvlistValue");
      w.BeginObject();
      w.Key("values");
      WriteKeyValues(w, v.AsObject());
      w.EndObject();
      break;
  }
  w.EndObject();
}

// Empty text is left out; an absent field decodes to the same empty string.
void WriteText(json::Writer& w, std::string_view key, const std::string& text) {
  if (!text.empty()) w.Field(key, text);
}

// The never-set time is left out; every other time is written, so the epoch
// itself survives a round trip.
void WriteTime(json::Writer& w, std::string_view key, Timestamp t) {
  if (t.IsZero()) return;
  const int64_t nanos = t.UnixNanos();
  w.Key(key);
  // The field is unsigned, so a time before the epoch is written as "0"; for example, -5 becomes
  // "0".
  WriteUint64(w, nanos > 0 ? static_cast<uint64_t>(nanos) : 0);
}

// Writes a request: runs of records with one resource and scope become one
// resource entry and one scope entry; write_items(first, last) writes the
// items of a run [first, last) as the members of the scope entry's list.
template <typename Record, typename WriteItems>
void WriteRequest(std::span<const Record> records, const char* resource_list, const char* scope_list,
                  const char* item_list, std::string& out, WriteItems&& write_items) {
  json::Writer w(out);
  w.BeginObject();
  w.Key(resource_list);
  w.BeginArray();
  // The resource callback leaves its scope list open, the scope callback writes complete entries
  // into it, and the last callback closes it.
  ForEachResourceAndScopeRun(
      records,
      [&](const records::Resource& resource) {
        w.BeginObject();
        w.Key("resource");
        w.BeginObject();
        WriteAttributes(w, "attributes", resource.attributes);
        w.EndObject();
        w.Key(scope_list);
        w.BeginArray();
      },
      [&](const records::Scope& scope, size_t first, size_t last) {
        w.BeginObject();
        w.Key("scope");
        w.BeginObject();
        WriteText(w, "name", scope.name);
        WriteText(w, "version", scope.version);
        w.EndObject();
        w.Key(item_list);
        w.BeginArray();
        write_items(w, first, last);
        w.EndArray();
        // schemaUrl follows the items; key order inside a JSON object has no meaning.
        WriteText(w, "schemaUrl", scope.schema_url);
        w.EndObject();
      },
      [&](const records::Resource& resource) {
        w.EndArray();
        WriteText(w, "schemaUrl", resource.schema_url);
        w.EndObject();
      });
  w.EndArray();
  w.EndObject();
}

void WriteSpan(json::Writer& w, const records::Span& span) {
  w.BeginObject();
  WriteText(w, "traceId", span.trace_id);
  WriteText(w, "spanId", span.span_id);
  WriteText(w, "parentSpanId", span.parent_span_id);
  WriteText(w, "name", span.name);
  // The kind is written only when its number is not 0, so the default kind is left out.
  if (int32_t kind = records::SpanKindNumber(span.kind); kind != 0) w.Field("kind", kind);
  WriteTime(w, "startTimeUnixNano", span.start_time);
  WriteTime(w, "endTimeUnixNano", span.end_time);
  WriteAttributes(w, "attributes", span.attributes);
  if (!span.events.empty()) {
    w.Key("events");
    w.BeginArray();
    for (const records::SpanEvent& event : span.events) {
      w.BeginObject();
      WriteTime(w, "timeUnixNano", event.timestamp);
      WriteText(w, "name", event.name);
      WriteAttributes(w, "attributes", event.attributes);
      w.EndObject();
    }
    w.EndArray();
  }
  if (!span.links.empty()) {
    w.Key("links");
    w.BeginArray();
    for (const records::SpanLink& link : span.links) {
      w.BeginObject();
      WriteText(w, "traceId", link.trace_id);
      WriteText(w, "spanId", link.span_id);
      WriteAttributes(w, "attributes", link.attributes);
      w.EndObject();
    }
    w.EndArray();
  }
  // A status object is written only when it has a code or a message; code 0 is left out even when
  // a message is written.
  const int32_t code = records::SpanStatusCodeNumber(span.status.code);
  if (code != 0 || !span.status.message.empty()) {
    w.Key("status");
    w.BeginObject();
    WriteText(w, "message", span.status.message);
    if (code != 0) w.Field("code", code);
    w.EndObject();
  }
  w.EndObject();
}

struct MetricKindKey {
  std::string_view type;
  const char* key;
};
// Maps each record type to its OTLP/JSON key. Only exponential_histogram changes its spelling; the
// other four keep theirs.
constexpr MetricKindKey kMetricKindKeys[] = {
    {"gauge", "gauge"},         {"sum", "sum"},
    {"histogram", "histogram"}, {"exponential_histogram", "exponentialHistogram"},
    {"summary", "summary"},
};

// Linear search over the five kinds. An unknown type such as "foo" gives nullptr, which
// WriteMetrics uses to drop that metric.
const char* MetricKindKeyOf(std::string_view type) {
  for (const auto& k : kMetricKindKeys) {
    if (type == k.type) return k.key;
  }
  return nullptr;
}

void WriteFlags(json::Writer& w, int64_t flags) {
  // The cast keeps only the low 32 bits, read as unsigned. For example, -1 is written as
  // 4294967295.
  if (flags != 0) w.Field("flags", static_cast<int64_t>(static_cast<uint32_t>(flags)));
}

// Gauge and sum points write only asDouble. Histogram, exponential histogram and summary points
// write count and sum. Histograms add buckets and bounds, summaries add quantiles, and the two
// histogram kinds add min and max.
void WritePoint(json::Writer& w, std::string_view type, const records::MetricDataPoint& p) {
  w.BeginObject();
  WriteAttributes(w, "attributes", p.attributes);
  WriteTime(w, "startTimeUnixNano", p.start_time);
  WriteTime(w, "timeUnixNano", p.timestamp);
  if (type == "gauge" || type == "sum") {
    // The value is always written as asDouble, whatever form the point had when it arrived.
    w.Field("asDouble", p.value);
  } else {
    w.Key("count");
    WriteUint64(w, p.count);
    w.Field("sum", p.sum);
    if (type == "histogram") {
      w.Key("bucketCounts");
      w.BeginArray();
      for (uint64_t count : p.bucket_counts) WriteUint64(w, count);
      w.EndArray();
      w.Key("explicitBounds");
      w.BeginArray();
      for (double bound : p.explicit_bounds) w.Double(bound);
      w.EndArray();
    }
    if (type == "summary") {
      w.Key("quantileValues");
      w.BeginArray();
      for (const records::QuantileValue& q : p.quantiles) {
        w.BeginObject();
        w.Field("quantile", q.quantile);
        w.Field("value", q.value);
        w.EndObject();
      }
      w.EndArray();
    } else {
      w.Field("min", p.min);
      w.Field("max", p.max);
    }
  }
  WriteFlags(w, p.flags);
  w.EndObject();
}

// Groups points in [first, last) into runs of adjacent points that SameMetric matches with the
// run's first point. The name, description, unit, temporality and monotonic flag come from that
// first point. For example, points m, m, n give two metric entries, [0,2) and [2,3).
void WriteMetrics(json::Writer& w, std::span<const records::MetricDataPoint> points, size_t first, size_t last) {
  size_t i = first;
  while (i < last) {
    const records::MetricDataPoint& metric = points[i];
    size_t end = i + 1;
    while (end < last && SameMetric(points[end], metric)) ++end;
    // A point of a type OTLP has no kind for cannot be written; it is left out.
    if (const char* kind = MetricKindKeyOf(metric.type)) {
      w.BeginObject();
      WriteText(w, "name", metric.name);
      WriteText(w, "description", metric.description);
      WriteText(w, "unit", metric.unit);
      w.Key(kind);
      w.BeginObject();
      w.Key("dataPoints");
      w.BeginArray();
      for (size_t k = i; k < end; ++k) WritePoint(w, metric.type, points[k]);
      w.EndArray();
      // Temporality 0 is left out; isMonotonic is written only for sums, and only when it is true.
      if (const int32_t t = TemporalityNumber(metric.temporality); t != 0) w.Field("aggregationTemporality", t);
      if (metric.type == "sum" && metric.is_monotonic) w.Field("isMonotonic", true);
      w.EndObject();
      w.EndObject();
    }
    // Moves past the whole run even when its type had no key, so every point of that run is
    // dropped.
    i = end;
  }
}

void WriteLog(json::Writer& w, const records::LogRecord& log) {
  w.BeginObject();
  WriteTime(w, "timeUnixNano", log.timestamp);
  if (log.severity_number != 0) w.Field("severityNumber", log.severity_number);
  WriteText(w, "severityText", log.severity_text);
  // The body is written as a stringValue, and only when it is not empty.
  if (!log.body.empty()) {
    w.Key("body");
    w.BeginObject();
    w.Field("stringValue", log.body);
    w.EndObject();
  }
  WriteAttributes(w, "attributes", log.attributes);
  WriteText(w, "traceId", log.trace_id);
  WriteText(w, "spanId", log.span_id);
  w.EndObject();
}

}  // namespace

// Each span of a scope run is written in order as one item of that run.
void AppendTracesJson(std::span<const records::Span> spans, std::string& out) {
  WriteRequest(spans, "resourceSpans", "scopeSpans", "spans", out, [&](json::Writer& w, size_t first, size_t last) {
    for (size_t i = first; i < last; ++i) WriteSpan(w, spans[i]);
  });
}

// Metric points are passed on whole so that WriteMetrics can group the run [first, last) into
// metrics.
void AppendMetricsJson(std::span<const records::MetricDataPoint> points, std::string& out) {
  WriteRequest(points, "resourceMetrics", "scopeMetrics", "metrics", out,
               [&](json::Writer& w, size_t first, size_t last) { WriteMetrics(w, points, first, last); });
}

void AppendLogsJson(std::span<const records::LogRecord> logs, std::string& out) {
  WriteRequest(logs, "resourceLogs", "scopeLogs", "logRecords", out, [&](json::Writer& w, size_t first, size_t last) {
    for (size_t i = first; i < last; ++i) WriteLog(w, logs[i]);
  });
}

}  // namespace kelvra::otlp
