/*
 * Builds the trace, metric and log filters from a request's query parameters. Each text field gets
 * its include value from QueryEqString and its exclude value from the single filter[K][neq] name.
 * Each number field gets five bounds, each read by handing a list of candidate parameter values to
 * a parse helper. The time window and the limit are read the same way for all three filters.
 */
#include "api/filters_from_request.h"

#include <cctype>

#include "api/query_values.h"

namespace kelvra::api {
namespace {

// Joins the parts as prefix[key]suffix, e.g. ("range", "spanCount", "[gte]") gives
// "range[spanCount][gte]"; an empty suffix gives the plain "filter[K]" name.
std::string Bracketed(std::string_view prefix, std::string_view key, std::string_view suffix) {
  std::string name(prefix);
  name += '[';
  name += key;
  name += ']';
  name += suffix;
  return name;
}

// "minSpanCount" from "spanCount".
std::string Alias(std::string_view prefix, std::string_view key) {
  std::string name(prefix);
  name += key;
  // Only the first letter of the key is raised; the size check skips an empty key, where there is
  // no letter to change.
  if (name.size() > prefix.size()) name[prefix.size()] = static_cast<char>(std::toupper(name[prefix.size()]));
  return name;
}

// The include and exclude text of `key`, whose plain form is `plain_key`.
template <query::TextComparison kComparison>
void ReadText(const net::Request& r, std::string_view key, std::string_view plain_key,
              query::TextCondition<kComparison>& condition) {
  // With plain_key as the only legacy name, the include order is filter[key][eq], then
  // filter[key], then plain_key; the exclusion has no fallback name.
  condition.include = QueryEqString(r, key, {plain_key});
  condition.exclude = r.Query(Bracketed("filter", key, "[neq]"));
}

// For fields whose plain parameter is the key itself; the comparison kind comes from the type of
// `condition`, so the same call fills folded, contained or exact text.
template <query::TextComparison kComparison>
void ReadText(const net::Request& r, std::string_view key, query::TextCondition<kComparison>& condition) {
  ReadText(r, key, key, condition);
}

// The five bounds of one number key; `read` turns a candidate list into a
// value (an absent one leaves its bound unset).
template <typename T, typename Read>
void ReadBounds(const net::Request& r, std::string_view key, Read read, query::Bounds<T>& bounds) {
  // All candidate values go to `read` in one list, so precedence among them is decided there; the
  // tests show that a non-empty value which fails to parse still blocks the names after it.
  bounds.eq = read({r.Query(Bracketed("filter", key, "[eq]")), r.Query(Bracketed("filter", key, "")), r.Query(key)});
  bounds.gt = read({r.Query(Bracketed("range", key, "[gt]"))});
  bounds.lt = read({r.Query(Bracketed("range", key, "[lt]"))});
  // The alias spelling comes from Alias, so key "spanCount" is also read as "minSpanCount" here
  // and as "maxSpanCount" below.
  bounds.min = read({r.Query(Bracketed("range", key, "[gte]")), r.Query(Alias("min", key))});
  bounds.max = read({r.Query(Bracketed("range", key, "[lte]")), r.Query(Alias("max", key))});
}

query::TimeWindow ReadTimeWindow(const net::Request& r) {
  return query::TimeWindow{.after = QueryOptionalTimeValues({r.Query("time[after]")}),
                           .before = QueryOptionalTimeValues({r.Query("time[before]")}),
                           .from = QueryOptionalTimeValues({r.Query("time[from]")}),
                           .to = QueryOptionalTimeValues({r.Query("time[to]")})};
}

}  // namespace

// An empty value counts as absent at each step, so "filter[K][eq]=" falls through to the next
// name; with nothing set the result is the empty string, the same as an unset include.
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

query::TraceSummaryFilter TraceSummaryFilterFromRequest(const net::Request& r) {
  query::TraceSummaryFilter f;
  f.query = r.Query("query");
  ReadText(r, "traceId", f.trace_id);
  ReadText(r, "rootSpanName", f.root_span_name);
  ReadText(r, "serviceName", f.service_name);
  ReadText(r, "touchesService", f.touches_service);
  ReadText(r, "status", f.status);
  ReadBounds(r, "spanCount", QueryOptionalIntValues, f.span_count);
  ReadBounds(r, "durationMs", QueryOptionalFloatValues, f.duration_ms);
  f.time = ReadTimeWindow(r);
  // The tests show QueryInt keeping 0, replacing a negative or unparsable value with the default
  // and capping large values at 10000.
  f.limit = QueryInt(r, "limit", kDefaultListLimit);
  // The preview cap is fixed and is never read from the request.
  f.span_preview_cap = kSpanPreviewsPerTrace;
  return f;
}

query::MetricGroupFilter MetricGroupFilterFromRequest(const net::Request& r) {
  query::MetricGroupFilter f;
  f.query = r.Query("query");
  ReadText(r, "metricName", f.metric_name);
  // The plain alias is "description", not the field's own key.
  ReadText(r, "descriptionContains", "description", f.description_contains);
  ReadText(r, "unit", f.unit);
  ReadText(r, "type", f.type);
  ReadText(r, "serviceName", f.service_name);
  ReadText(r, "scopeName", f.scope_name);
  ReadBounds(r, "dataPointCount", QueryOptionalIntValues, f.data_point_count);
  ReadBounds(r, "seriesCount", QueryOptionalIntValues, f.series_count);
  f.time = ReadTimeWindow(r);
  f.limit = QueryInt(r, "limit", kDefaultListLimit);
  return f;
}

query::LogRecordFilter LogRecordFilterFromRequest(const net::Request& r) {
  query::LogRecordFilter f;
  ReadText(r, "serviceName", f.service_name);
  ReadText(r, "severityDisplay", f.severity_display);
  ReadText(r, "severityText", f.severity_text);
  ReadText(r, "bodyContains", "body", f.body_contains);
  ReadText(r, "traceId", f.trace_id);
  ReadText(r, "spanId", f.span_id);
  ReadText(r, "scopeName", f.scope_name);
  // The severity number has no plain alias and is the only numeric exclusion.
  f.severity_number.include =
      QueryOptionalIntValues({r.Query("filter[severityNumber][eq]"), r.Query("filter[severityNumber]")});
  f.severity_number.exclude = QueryOptionalIntValues({r.Query("filter[severityNumber][neq]")});
  f.time = ReadTimeWindow(r);
  f.query = r.Query("query");
  f.limit = QueryInt(r, "limit", kDefaultListLimit);
  return f;
}

FilterValueRequest FilterValueRequestFrom(const net::Request& r) {
  // Field and prefix are kept as given; only the limit is parsed, and it defaults to
  // kDefaultSuggestionLimit.
  return FilterValueRequest{r.Query("field"), r.Query("prefix"), QueryInt(r, "limit", kDefaultSuggestionLimit)};
}

}  // namespace kelvra::api
