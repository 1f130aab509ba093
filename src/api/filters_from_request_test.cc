#include "api/filters_from_request.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kelvra::api {
namespace {

net::Request Req(const std::string& query) { return net::Request("GET", "/x?" + query); }

TEST(TraceFilterTest, EqualityPrecedenceTakesFirstNonEmptyName) {
  struct Case {
    std::string query;
    std::string want;
  };
  const Case cases[] = {
      {"filter[serviceName][eq]=a&serviceName=b", "a"},
      {"filter[serviceName]=c&serviceName=b", "c"},
      {"filter[serviceName][eq]=a&filter[serviceName]=c", "a"},
      {"filter[serviceName][eq]=&serviceName=b", "b"},
      {"serviceName=b&serviceName=z", "b"},
      {"filter%5BserviceName%5D%5Beq%5D=enc&serviceName=b", "enc"},  // escaped brackets
      {"ServiceName=b", ""},                                           // names are matched with case
      {"filter[serviceName][neq]=b", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TraceSummaryFilterFromRequest(Req(c.query)).service_name, c.want) << c.query;
  }
}

TEST(TraceFilterTest, FillsEveryFieldFromItsParameters) {
  store::TraceSummaryFilter f = TraceSummaryFilterFromRequest(
      Req("query=Checkout&traceId=t1&filter[traceId][neq]=t2&rootSpanName=GET&filter[rootSpanName][neq]=POST"
          "&filter[status]=error&filter[status][neq]=ok&filter[serviceName][neq]=cart"
          "&touchesService=db&filter[touchesService][neq]=cache"
          "&spanCount=3&range[spanCount][gt]=1&range[spanCount][lt]=25000&minSpanCount=2&range[spanCount][lte]=9"
          "&filter[durationMs][eq]=1.5&range[durationMs][gt]=0.5&range[durationMs][lt]=25000.5"
          "&range[durationMs][gte]=1&maxDurationMs=2"
          "&time[from]=2024-03-01T10:00:00Z&time[to]=2024-03-01T11:00:00Z"
          "&time[after]=2024-03-01T10:00:00.5%2B01:00&time[before]=2024-03-01"
          "&limit=0"));
  EXPECT_EQ(f.query, "Checkout");
  EXPECT_EQ(f.trace_id, "t1");
  EXPECT_EQ(f.exclude_trace_id, "t2");
  EXPECT_EQ(f.root_span_name, "GET");
  EXPECT_EQ(f.exclude_root_span_name, "POST");
  EXPECT_EQ(f.status, "error");
  EXPECT_EQ(f.exclude_status, "ok");
  EXPECT_EQ(f.service_name, "");
  EXPECT_EQ(f.exclude_service_name, "cart");
  EXPECT_EQ(f.touches_service, "db");
  EXPECT_EQ(f.exclude_touches_service, "cache");
  EXPECT_EQ(f.span_count, 3);
  EXPECT_EQ(f.span_count_gt, 1);
  EXPECT_EQ(f.span_count_lt, 10000);  // capped
  EXPECT_EQ(f.min_span_count, 2);
  EXPECT_EQ(f.max_span_count, 9);
  EXPECT_EQ(f.duration_ms, 1.5);
  EXPECT_EQ(f.duration_ms_gt, 0.5);
  EXPECT_EQ(f.duration_ms_lt, 25000.5);  // floats are not capped
  EXPECT_EQ(f.min_duration_ms, 1.0);
  EXPECT_EQ(f.max_duration_ms, 2.0);
  EXPECT_EQ(f.time_from, Timestamp::FromUnixNanos(1709287200'000000000));
  EXPECT_EQ(f.time_to, Timestamp::FromUnixNanos(1709290800'000000000));
  EXPECT_EQ(f.time_after, Timestamp::FromUnixNanos(1709283600'500000000));
  EXPECT_EQ(f.time_before, std::nullopt);  // a date alone has no zone
  EXPECT_EQ(f.limit, 0);                   // 0 is kept, not replaced by the default
  EXPECT_EQ(f.span_preview_cap, 8);
}

TEST(TraceFilterTest, InclusiveRangeAliasOnlyWhenRangeParameterIsAbsent) {
  struct Case {
    std::string query;
    std::optional<int64_t> want_min;
  };
  const Case cases[] = {
      {"minSpanCount=4", 4},
      {"range[spanCount][gte]=&minSpanCount=4", 4},
      {"range[spanCount][gte]=2&minSpanCount=4", 2},
      {"range[spanCount][gte]=many&minSpanCount=4", std::nullopt},
      {"range[spanCount][gte]=-2&minSpanCount=4", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TraceSummaryFilterFromRequest(Req(c.query)).min_span_count, c.want_min) << c.query;
  }
}

TEST(TraceFilterTest, UnsetConditionsStayAbsentAndLimitFallsBack) {
  store::TraceSummaryFilter f = TraceSummaryFilterFromRequest(Req("limit=-1&spanCount=x&durationMs=-3"));
  EXPECT_EQ(f.limit, 100);
  EXPECT_EQ(f.span_count, std::nullopt);
  EXPECT_EQ(f.duration_ms, std::nullopt);
  EXPECT_EQ(f.time_from, std::nullopt);
  EXPECT_EQ(TraceSummaryFilterFromRequest(Req("limit=25000")).limit, 10000);
}

TEST(MetricFilterTest, FillsFieldsWithDescriptionAlias) {
  store::MetricGroupFilter f = MetricGroupFilterFromRequest(
      Req("query=q&metricName=http.duration&filter[metricName][neq]=x&description=latency"
          "&filter[descriptionContains][neq]=old&filter[unit]=ms&filter[unit][neq]=s&type=histogram"
          "&filter[type][neq]=sum&serviceName=api&filter[serviceName][neq]=web&scopeName=otel"
          "&filter[scopeName][neq]=legacy&dataPointCount=5&range[dataPointCount][gt]=1"
          "&range[dataPointCount][lt]=9&minDataPointCount=2&range[dataPointCount][lte]=8"
          "&filter[seriesCount]=3&range[seriesCount][gt]=0&range[seriesCount][lt]=7&range[seriesCount][gte]=1"
          "&maxSeriesCount=25000&time[before]=2024-03-01T10:00:00Z&limit=abc"));
  EXPECT_EQ(f.query, "q");
  EXPECT_EQ(f.metric_name, "http.duration");
  EXPECT_EQ(f.exclude_metric_name, "x");
  EXPECT_EQ(f.description_contains, "latency");
  EXPECT_EQ(f.exclude_description_contains, "old");
  EXPECT_EQ(f.unit, "ms");
  EXPECT_EQ(f.exclude_unit, "s");
  EXPECT_EQ(f.type, "histogram");
  EXPECT_EQ(f.exclude_type, "sum");
  EXPECT_EQ(f.service_name, "api");
  EXPECT_EQ(f.exclude_service_name, "web");
  EXPECT_EQ(f.scope_name, "otel");
  EXPECT_EQ(f.exclude_scope_name, "legacy");
  EXPECT_EQ(f.data_point_count, 5);
  EXPECT_EQ(f.data_point_count_gt, 1);
  EXPECT_EQ(f.data_point_count_lt, 9);
  EXPECT_EQ(f.min_data_point_count, 2);
  EXPECT_EQ(f.max_data_point_count, 8);
  EXPECT_EQ(f.series_count, 3);
  EXPECT_EQ(f.series_count_gt, 0);
  EXPECT_EQ(f.series_count_lt, 7);
  EXPECT_EQ(f.min_series_count, 1);
  EXPECT_EQ(f.max_series_count, 10000);
  EXPECT_EQ(f.time_before, Timestamp::FromUnixNanos(1709287200'000000000));
  EXPECT_EQ(f.limit, 100);

  // The description's own key is not a plain alias; the bracket forms win over "description".
  EXPECT_EQ(MetricGroupFilterFromRequest(Req("descriptionContains=x")).description_contains, "");
  EXPECT_EQ(MetricGroupFilterFromRequest(Req("filter[descriptionContains]=y&description=x")).description_contains,
            "y");
}

TEST(LogFilterTest, FillsFieldsAndSeverityNumberHasNoPlainAlias) {
  store::LogRecordFilter f = LogRecordFilterFromRequest(
      Req("serviceName=api&filter[serviceName][neq]=web&severityDisplay=WARN&filter[severityDisplay][neq]=INFO"
          "&filter[severityText]=warning&filter[severityText][neq]=debug&body=timeout"
          "&filter[bodyContains][neq]=retry&traceId=abc&filter[traceId][neq]=def&spanId=s1"
          "&filter[spanId][neq]=s2&scopeName=otel&filter[scopeName][neq]=legacy&query=boom"
          "&filter[severityNumber]=13&filter[severityNumber][neq]=9&time[from]=2024-03-01T10:00:00Z&limit=7"));
  EXPECT_EQ(f.service_name, "api");
  EXPECT_EQ(f.exclude_service_name, "web");
  EXPECT_EQ(f.severity_display, "WARN");
  EXPECT_EQ(f.exclude_severity_display, "INFO");
  EXPECT_EQ(f.severity_text, "warning");
  EXPECT_EQ(f.exclude_severity_text, "debug");
  EXPECT_EQ(f.body_contains, "timeout");
  EXPECT_EQ(f.exclude_body_contains, "retry");
  EXPECT_EQ(f.trace_id, "abc");
  EXPECT_EQ(f.exclude_trace_id, "def");
  EXPECT_EQ(f.span_id, "s1");
  EXPECT_EQ(f.exclude_span_id, "s2");
  EXPECT_EQ(f.scope_name, "otel");
  EXPECT_EQ(f.exclude_scope_name, "legacy");
  EXPECT_EQ(f.query, "boom");
  EXPECT_EQ(f.severity_number, 13);
  EXPECT_EQ(f.exclude_severity_number, 9);
  EXPECT_EQ(f.time_from, Timestamp::FromUnixNanos(1709287200'000000000));
  EXPECT_EQ(f.limit, 7);

  EXPECT_EQ(LogRecordFilterFromRequest(Req("severityNumber=13")).severity_number, std::nullopt);
  EXPECT_EQ(LogRecordFilterFromRequest(Req("filter[severityNumber][eq]=17&filter[severityNumber]=13")).severity_number,
            17);
}

TEST(FilterValueRequestTest, ReadsFieldPrefixAndSuggestionLimit) {
  struct Case {
    std::string query;
    int want_limit;
  };
  const Case cases[] = {{"", 20}, {"limit=-1", 20}, {"limit=0", 0}, {"limit=5", 5}, {"limit=25000", 10000}};
  for (const Case& c : cases) {
    EXPECT_EQ(FilterValueRequestFrom(Req(c.query)).limit, c.want_limit) << c.query;
  }
  FilterValueRequest fv = FilterValueRequestFrom(Req("field=serviceName&prefix=ch&field=other"));
  EXPECT_EQ(fv.field, "serviceName");
  EXPECT_EQ(fv.prefix, "ch");
}

}  // namespace
}  // namespace kelvra::api
