/*
 * Writes each stored record type as one JSON object through json::Writer, nesting sub-records by
 * calling their own WriteJson overload. Spans, data points and logs therefore reuse the status,
 * event, link, resource, scope and quantile forms. Keys go out in the order written here, and the
 * FieldOmitEmpty calls leave a key out when its value is empty. List fields become arrays through
 * WriteList, except that the snapshot writes an empty list as null.
 */
#include "store/records_json.h"

#include <vector>

namespace kelvra::store {
namespace {

// The call inside resolves to the WriteJson overloads declared in the header, so any record type
// that has one can be listed.
template <typename T>
void WriteList(json::Writer& w, const std::vector<T>& items) {
  w.BeginArray();
  for (const T& item : items) WriteJson(w, item);
  w.EndArray();
}

template <typename T>
void WriteListOrNull(json::Writer& w, const std::vector<T>& items) {
  // A non-empty vector becomes an array and an empty one becomes null, never [].
  if (items.empty()) {
    w.Null();
  } else {
    WriteList(w, items);
  }
}

}  // namespace

void WriteJson(json::Writer& w, const SpanStatus& status) {
  w.BeginObject();
  w.Field("code", status.code);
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

void WriteJson(json::Writer& w, const Span& span) {
  w.BeginObject();
  w.Field("traceId", span.trace_id);
  w.Field("spanId", span.span_id);
  // Root spans have an empty parent id, so the key is left out for them.
  w.FieldOmitEmpty("parentSpanId", span.parent_span_id);
  w.Field("name", span.name);
  w.Field("kind", span.kind);
  w.Field("startTimeUnixNano", span.start_time);
  w.Field("endTimeUnixNano", span.end_time);
  w.Field("durationMs", span.duration_ms);
  w.Key("status");
  // The status is always an object, with its code always present.
  WriteJson(w, span.status);
  w.Key("attributes");
  w.Write(span.attributes);
  w.Key("events");
  // Events and links are always arrays, possibly empty, unlike the snapshot's lists.
  WriteList(w, span.events);
  w.Key("links");
  WriteList(w, span.links);
  w.Key("resource");
  WriteJson(w, span.resource);
  w.Key("scope");
  WriteJson(w, span.scope);
  w.EndObject();
}

void WriteJson(json::Writer& w, const QuantileValue& quantile) {
  w.BeginObject();
  w.Field("quantile", quantile.quantile);
  w.Field("value", quantile.value);
  w.EndObject();
}

void WriteJson(json::Writer& w, const MetricDataPoint& point) {
  w.BeginObject();
  w.Field("name", point.name);
  w.FieldOmitEmpty("description", point.description);
  w.FieldOmitEmpty("unit", point.unit);
  w.Field("type", point.type);
  w.Field("timeUnixNano", point.timestamp);
  w.Field("startTimeUnixNano", point.start_time);
  w.Key("attributes");
  w.Write(point.attributes);
  w.Key("resource");
  WriteJson(w, point.resource);
  w.Key("scope");
  WriteJson(w, point.scope);
  // From here on every field may be left out, so a point carries only the fields its metric type
  // fills.
  w.FieldOmitEmpty("flags", point.flags);
  w.FieldOmitEmpty("value", point.value);
  w.FieldOmitEmpty("isMonotonic", point.is_monotonic);
  w.FieldOmitEmpty("temporality", point.temporality);
  w.FieldOmitEmpty("count", point.count);
  w.FieldOmitEmpty("sum", point.sum);
  w.FieldOmitEmpty("min", point.min);
  w.FieldOmitEmpty("max", point.max);
  // Histogram bounds and counts are plain numbers, written directly and only when present.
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

void WriteJson(json::Writer& w, const LogRecord& log) {
  w.BeginObject();
  w.Field("id", log.id);
  w.Field("timeUnixNano", log.timestamp);
  // The braces make this a non-narrowing widening to int64_t before it is written.
  w.FieldOmitEmpty("severityNumber", int64_t{log.severity_number});
  w.FieldOmitEmpty("severityText", log.severity_text);
  w.Field("body", log.body);
  w.Key("attributes");
  w.Write(log.attributes);
  // Logs with no trace context leave traceId and spanId out.
  w.FieldOmitEmpty("traceId", log.trace_id);
  w.FieldOmitEmpty("spanId", log.span_id);
  w.Key("resource");
  WriteJson(w, log.resource);
  w.Key("scope");
  WriteJson(w, log.scope);
  w.EndObject();
}

void WriteJson(json::Writer& w, const Endpoints& endpoints) {
  w.BeginObject();
  w.FieldOmitEmpty("otlpHttp", endpoints.otlp_http);
  w.FieldOmitEmpty("otlpGrpc", endpoints.otlp_grpc);
  w.FieldOmitEmpty("rest", endpoints.rest);
  w.EndObject();
}

void WriteJson(json::Writer& w, const TelemetrySnapshot& snapshot) {
  w.BeginObject();
  w.Key("spans");
  // Only the snapshot turns empty lists into null.
  WriteListOrNull(w, snapshot.spans);
  w.Key("metrics");
  WriteListOrNull(w, snapshot.metrics);
  w.Key("logs");
  WriteListOrNull(w, snapshot.logs);
  w.EndObject();
}

}  // namespace kelvra::store
