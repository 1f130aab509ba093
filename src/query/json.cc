/*
 * Writes the query result types as JSON objects through json::Writer, each with a fixed key order.
 * FieldOmitEmpty leaves out empty strings, false and zero, while other members are always written.
 * The trace detail is split into head members and member helpers, so another writer can open its
 * own object and add keys after them. Spans, points and GenAI data are handed to the records and
 * genai serializers, so their forms are set there.
 */
#include "query/json.h"

#include "genai/json.h"
#include "records/records_json.h"

namespace kelvra::query {

// The key is written before the branch, so the member is always there, holding either the number
// or null.
void OptionalDouble(json::Writer& w, std::string_view key, const std::optional<double>& v) {
  w.Key(key);
  if (v) {
    w.Double(*v);
  } else {
    w.Null();
  }
}

void WriteJson(json::Writer& w, const SpanPreview& preview) {
  w.BeginObject();
  w.Field("spanId", preview.span_id);
  w.Field("name", preview.name);
  // Kind and status go out as their text names, such as "SERVER" and "OK", not as numbers.
  w.Field("kind", records::SpanKindText(preview.kind));
  w.Field("durationMs", preview.duration_ms);
  w.Field("statusCode", records::SpanStatusCodeText(preview.status_code));
  w.FieldOmitEmpty("serviceName", preview.service_name);
  w.EndObject();
}

void WriteJson(json::Writer& w, const TraceSummary& summary) {
  w.BeginObject();
  w.Field("traceId", summary.trace_id);
  w.Field("rootSpanName", summary.root_span_name);
  w.FieldOmitEmpty("serviceName", summary.service_name);
  w.Field("spanCount", summary.span_count);
  w.Field("durationMs", summary.duration_ms);
  w.Field("status", summary.status);
  // Written only when true, so an ordinary trace has no isGenAI key.
  w.FieldOmitEmpty("isGenAI", summary.is_genai);
  // An empty preview list drops the key, but serviceNames below is always written, as [] when
  // there are none.
  if (!summary.spans.empty()) {
    w.Key("spans");
    w.BeginArray();
    for (const SpanPreview& p : summary.spans) WriteJson(w, p);
    w.EndArray();
  }
  w.Key("serviceNames");
  w.BeginArray();
  for (const std::string& name : summary.service_names) w.String(name);
  w.EndArray();
  w.Field("startTimeUnixNano", summary.start_time);
  w.EndObject();
}

void WriteJson(json::Writer& w, const TraceDetail& detail) {
  w.BeginObject();
  WriteMembers(w, detail);
  w.EndObject();
}

void WriteHeadMembers(json::Writer& w, const TraceDetail& detail) {
  w.Field("traceId", detail.trace_id);
  w.Field("rootSpanName", detail.root_span_name);
  w.FieldOmitEmpty("serviceName", detail.service_name);
  w.Field("spanCount", detail.span_count);
  w.Field("durationMs", detail.duration_ms);
  w.Field("status", detail.status);
}

void WriteMembers(json::Writer& w, const TraceDetail& detail) {
  WriteHeadMembers(w, detail);
  w.Key("spans");
  w.BeginArray();
  for (const records::Span& s : detail.spans) WriteJson(w, s);
  w.EndArray();
  // genAI is added only when the detail carries GenAI data.
  if (detail.genai) {
    w.Key("genAI");
    genai::WriteJson(w, *detail.genai);
  }
}

void WriteJson(json::Writer& w, const MetricGroup& group) {
  w.BeginObject();
  w.Field("name", group.name);
  w.FieldOmitEmpty("description", group.description);
  w.FieldOmitEmpty("unit", group.unit);
  w.Field("type", group.type);
  w.FieldOmitEmpty("serviceName", group.service_name);
  w.FieldOmitEmpty("scopeName", group.scope_name);
  // A series count of 0 is left out, so a group whose series were never counted shows no
  // seriesCount.
  w.FieldOmitEmpty("seriesCount", group.series_count);
  w.Field("dataPointCount", group.data_point_count);
  if (!group.data_points.empty()) {
    w.Key("dataPoints");
    w.BeginArray();
    for (const records::MetricDataPoint& p : group.data_points) WriteJson(w, p);
    w.EndArray();
  }
  w.EndObject();
}

void WriteJson(json::Writer& w, const Stats& stats) {
  w.BeginObject();
  w.Field("spanCount", stats.span_count);
  w.Field("dataPointCount", stats.data_point_count);
  w.Field("metricNameCount", stats.metric_name_count);
  w.Field("logCount", stats.log_count);
  w.Field("traceCount", stats.trace_count);
  w.Key("serviceNames");
  w.BeginArray();
  for (const std::string& name : stats.service_names) w.String(name);
  w.EndArray();
  w.EndObject();
}

void WriteJson(json::Writer& w, const ServiceStats& stats) {
  w.BeginObject();
  w.Field("name", stats.name);
  w.Field("traceCount", stats.trace_count);
  w.Field("spanCount", stats.span_count);
  w.Field("errorCount", stats.error_count);
  // These go through OptionalDouble, so an absent average is written as null, while a real 0 stays
  // 0.
  OptionalDouble(w, "avgDurationMs", stats.avg_duration_ms);
  OptionalDouble(w, "avgClientDurationMs", stats.avg_client_duration_ms);
  OptionalDouble(w, "avgServerDurationMs", stats.avg_server_duration_ms);
  w.EndObject();
}

}  // namespace kelvra::query
