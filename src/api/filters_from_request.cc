#include "api/filters_from_request.h"

#include <cctype>

#include "api/query_values.h"

namespace kelvra::api {
namespace {

std::string Bracketed(std::string_view prefix, std::string_view key, std::string_view suffix) {
  std::string name(prefix);
  name += '[';
  name += key;
  name += ']';
  name += suffix;
  return name;
}

// The equality value of `key`, whose plain form is the key itself.
std::string Eq(const net::Request& r, std::string_view key) { return QueryEqString(r, key, {key}); }

std::string Neq(const net::Request& r, std::string_view key) { return r.Query(Bracketed("filter", key, "[neq]")); }

// "minSpanCount" from "spanCount".
std::string Alias(std::string_view prefix, std::string_view key) {
  std::string name(prefix);
  name += key;
  if (name.size() > prefix.size()) name[prefix.size()] = static_cast<char>(std::toupper(name[prefix.size()]));
  return name;
}

// The five number conditions of one key. Field is std::optional<int64_t> or
// std::optional<double>; Read turns a candidate list into a value.
template <typename Field, typename Read>
void ReadNumberConditions(const net::Request& r, std::string_view key, Read read, Field& eq, Field& gt, Field& lt,
                          Field& min, Field& max) {
  auto assign = [](Field& field, auto value) {
    if (value) field = *value;
  };
  assign(eq, read({r.Query(Bracketed("filter", key, "[eq]")), r.Query(Bracketed("filter", key, "")), r.Query(key)}));
  assign(gt, read({r.Query(Bracketed("range", key, "[gt]"))}));
  assign(lt, read({r.Query(Bracketed("range", key, "[lt]"))}));
  assign(min, read({r.Query(Bracketed("range", key, "[gte]")), r.Query(Alias("min", key))}));
  assign(max, read({r.Query(Bracketed("range", key, "[lte]")), r.Query(Alias("max", key))}));
}

template <typename Filter>
void ReadTimeWindow(const net::Request& r, Filter& f) {
  f.time_from = QueryOptionalTimeValues({r.Query("time[from]")});
  f.time_to = QueryOptionalTimeValues({r.Query("time[to]")});
  f.time_after = QueryOptionalTimeValues({r.Query("time[after]")});
  f.time_before = QueryOptionalTimeValues({r.Query("time[before]")});
}

}  // namespace

std::string QueryEqString(const net::Request& r, std::string_view key,
                          std::initializer_list<std::string_view> legacy_keys) {
  for (const std::string& name : {Bracketed("filter", key, "[eq]"), Bracketed("filter", key, "")}) {
    std::string value = r.Query(name);
    if (!value.empty()) return value;
  }
  for (std::string_view legacy : legacy_keys) {
    std::string value = r.Query(legacy);
    if (!value.empty()) return value;
  }
  return {};
}

store::TraceSummaryFilter TraceSummaryFilterFromRequest(const net::Request& r) {
  store::TraceSummaryFilter f;
  f.query = r.Query("query");
  f.trace_id = Eq(r, "traceId");
  f.exclude_trace_id = Neq(r, "traceId");
  f.root_span_name = Eq(r, "rootSpanName");
  f.exclude_root_span_name = Neq(r, "rootSpanName");
  f.service_name = Eq(r, "serviceName");
  f.exclude_service_name = Neq(r, "serviceName");
  f.touches_service = Eq(r, "touchesService");
  f.exclude_touches_service = Neq(r, "touchesService");
  f.status = Eq(r, "status");
  f.exclude_status = Neq(r, "status");
  f.limit = QueryInt(r, "limit", kDefaultListLimit);
  ReadNumberConditions(r, "spanCount", QueryOptionalIntValues, f.span_count, f.span_count_gt, f.span_count_lt,
                       f.min_span_count, f.max_span_count);
  ReadNumberConditions(r, "durationMs", QueryOptionalFloatValues, f.duration_ms, f.duration_ms_gt,
                       f.duration_ms_lt, f.min_duration_ms, f.max_duration_ms);
  ReadTimeWindow(r, f);
  f.span_preview_cap = kSpanPreviewsPerTrace;
  return f;
}

store::MetricGroupFilter MetricGroupFilterFromRequest(const net::Request& r) {
  store::MetricGroupFilter f;
  f.query = r.Query("query");
  f.metric_name = Eq(r, "metricName");
  f.exclude_metric_name = Neq(r, "metricName");
  // The plain alias is "description", not the field's own key.
  f.description_contains = QueryEqString(r, "descriptionContains", {"description"});
  f.exclude_description_contains = Neq(r, "descriptionContains");
  f.unit = Eq(r, "unit");
  f.exclude_unit = Neq(r, "unit");
  f.type = Eq(r, "type");
  f.exclude_type = Neq(r, "type");
  f.service_name = Eq(r, "serviceName");
  f.exclude_service_name = Neq(r, "serviceName");
  f.scope_name = Eq(r, "scopeName");
  f.exclude_scope_name = Neq(r, "scopeName");
  f.limit = QueryInt(r, "limit", kDefaultListLimit);
  ReadNumberConditions(r, "dataPointCount", QueryOptionalIntValues, f.data_point_count, f.data_point_count_gt,
                       f.data_point_count_lt, f.min_data_point_count, f.max_data_point_count);
  ReadNumberConditions(r, "seriesCount", QueryOptionalIntValues, f.series_count, f.series_count_gt,
                       f.series_count_lt, f.min_series_count, f.max_series_count);
  ReadTimeWindow(r, f);
  return f;
}

store::LogRecordFilter LogRecordFilterFromRequest(const net::Request& r) {
  store::LogRecordFilter f;
  f.service_name = Eq(r, "serviceName");
  f.exclude_service_name = Neq(r, "serviceName");
  f.severity_display = Eq(r, "severityDisplay");
  f.exclude_severity_display = Neq(r, "severityDisplay");
  f.severity_text = Eq(r, "severityText");
  f.exclude_severity_text = Neq(r, "severityText");
  f.body_contains = QueryEqString(r, "bodyContains", {"body"});
  f.exclude_body_contains = Neq(r, "bodyContains");
  f.trace_id = Eq(r, "traceId");
  f.exclude_trace_id = Neq(r, "traceId");
  f.span_id = Eq(r, "spanId");
  f.exclude_span_id = Neq(r, "spanId");
  f.scope_name = Eq(r, "scopeName");
  f.exclude_scope_name = Neq(r, "scopeName");
  f.query = r.Query("query");
  f.limit = QueryInt(r, "limit", kDefaultListLimit);
  // The severity number has no plain alias and is the only numeric exclusion.
  if (auto n = QueryOptionalIntValues({r.Query("filter[severityNumber][eq]"), r.Query("filter[severityNumber]")})) {
    f.severity_number = *n;
  }
  if (auto n = QueryOptionalIntValues({r.Query("filter[severityNumber][neq]")})) f.exclude_severity_number = *n;
  ReadTimeWindow(r, f);
  return f;
}

FilterValueRequest FilterValueRequestFrom(const net::Request& r) {
  return FilterValueRequest{r.Query("field"), r.Query("prefix"), QueryInt(r, "limit", kDefaultSuggestionLimit)};
}

}  // namespace kelvra::api
