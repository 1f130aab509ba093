/*
 * Checks the query-string grammar by building requests from literal query strings and comparing
 * each filter field with the value it should hold. Table tests cover precedence between parameter
 * names, the inclusive-range aliases and the suggestion limit; single large requests check that
 * every field of each filter is filled from its own parameters.
 */
#include "api/filters_from_request.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kelvra::api {
namespace {

using query::Bounds;
using query::ContainedText;
using query::ExactText;
using query::FoldedText;
using query::TimeWindow;

// Every request is a GET on a fixed path, so only the query string varies between cases.
net::Request Req(const std::string& query) { return net::Request("GET", "/x?" + query); }

TEST(TraceFilterTest, EqualityPrecedenceTakesFirstNonEmptyName) {
  struct Case {
    std::string query;
    std::string want;
  };
  // Each case pits two names against each other: the earlier name in the precedence wins, an empty
  // value gives way to the next name, and an exclusion alone leaves the include empty.
  const Case cases[] = {
      {"filter[serviceName][eq]=a&serviceName=b", "a"},
      {"filter[serviceName]=c&serviceName=b", "c"},
      {"filter[serviceName][eq]=a&filter[serviceName]=c", "a"},
      {"filter[serviceName][eq]=&serviceName=b", "b"},
      {"serviceName=b&serviceName=z", "b"},
      {"filter%5BserviceName%5D%5Beq%5D=enc&serviceName=b", "enc"},  // escaped brackets
      {"ServiceName=b", ""},                                         // names are matched with case
      {"filter[serviceName][neq]=b", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TraceSummaryFilterFromRequest(Req(c.query)).service_name.include, c.want) << c.query;
  }
}

// Sets every trace parameter at once, mixing bracket, plain and min/max names, so a field wired to
// the wrong parameter shows up as a mismatch.
TEST(TraceFilterTest, FillsEveryFieldFromItsParameters) {
  query::TraceSummaryFilter f = TraceSummaryFilterFromRequest(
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
  EXPECT_EQ(f.trace_id, (FoldedText{"t1", "t2"}));
  EXPECT_EQ(f.root_span_name, (FoldedText{"GET", "POST"}));
  EXPECT_EQ(f.status, (FoldedText{"error", "ok"}));
  // Only the exclusion of serviceName is given, so its include stays empty.
  EXPECT_EQ(f.service_name, (FoldedText{"", "cart"}));
  EXPECT_EQ(f.touches_service, (FoldedText{"db", "cache"}));
  // The lt bound is capped at 10000; floats are not capped.
  EXPECT_EQ(f.span_count, (Bounds<int64_t>{.eq = 3, .gt = 1, .lt = 10000, .min = 2, .max = 9}));
  EXPECT_EQ(f.duration_ms, (Bounds<double>{.eq = 1.5, .gt = 0.5, .lt = 25000.5, .min = 1.0, .max = 2.0}));
  // The +01:00 offset on time[after] puts it one hour (3600 s) before time[from], though both name
  // the same clock time.
  EXPECT_EQ(f.time, (TimeWindow{.after = Timestamp::FromUnixNanos(1709283600'500000000),
                                .before = std::nullopt,  // a date alone has no zone
                                .from = Timestamp::FromUnixNanos(1709287200'000000000),
                                .to = Timestamp::FromUnixNanos(1709290800'000000000)}));
  EXPECT_EQ(f.limit, 0);  // 0 is kept, not replaced by the default
  EXPECT_EQ(f.span_preview_cap, 8);
}

// The alias is read only when the range name is absent or empty; a present value that fails to
// parse, such as "many" or the negative "-2", leaves min unset instead of falling back to the
// alias.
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
    EXPECT_EQ(TraceSummaryFilterFromRequest(Req(c.query)).span_count.min, c.want_min) << c.query;
  }
}

// Negative and unparsable numbers leave their bounds unset, for floats as well as integers, while
// the limit returns to its default.
TEST(TraceFilterTest, UnsetConditionsStayAbsentAndLimitFallsBack) {
  query::TraceSummaryFilter f = TraceSummaryFilterFromRequest(Req("limit=-1&spanCount=x&durationMs=-3"));
  EXPECT_EQ(f.limit, 100);
  EXPECT_EQ(f.span_count, Bounds<int64_t>{});
  EXPECT_EQ(f.duration_ms, Bounds<double>{});
  EXPECT_EQ(f.time, TimeWindow{});
  // Limits above 10000 are capped rather than rejected.
  EXPECT_EQ(TraceSummaryFilterFromRequest(Req("limit=25000")).limit, 10000);
}

// Besides every metric field, this checks that maxSeriesCount is capped like the limit and that an
// unparsable limit falls back to 100.
TEST(MetricFilterTest, FillsFieldsWithDescriptionAlias) {
  query::MetricGroupFilter f = MetricGroupFilterFromRequest(
      Req("query=q&metricName=http.duration&filter[metricName][neq]=x&description=latency"
          "&filter[descriptionContains][neq]=old&filter[unit]=ms&filter[unit][neq]=s&type=histogram"
          "&filter[type][neq]=sum&serviceName=api&filter[serviceName][neq]=web&scopeName=otel"
          "&filter[scopeName][neq]=legacy&dataPointCount=5&range[dataPointCount][gt]=1"
          "&range[dataPointCount][lt]=9&minDataPointCount=2&range[dataPointCount][lte]=8"
          "&filter[seriesCount]=3&range[seriesCount][gt]=0&range[seriesCount][lt]=7&range[seriesCount][gte]=1"
          "&maxSeriesCount=25000&time[before]=2024-03-01T10:00:00Z&limit=abc"));
  EXPECT_EQ(f.query, "q");
  EXPECT_EQ(f.metric_name, (FoldedText{"http.duration", "x"}));
  EXPECT_EQ(f.description_contains, (ContainedText{"latency", "old"}));
  EXPECT_EQ(f.unit, (FoldedText{"ms", "s"}));
  EXPECT_EQ(f.type, (FoldedText{"histogram", "sum"}));
  EXPECT_EQ(f.service_name, (FoldedText{"api", "web"}));
  EXPECT_EQ(f.scope_name, (FoldedText{"otel", "legacy"}));
  EXPECT_EQ(f.data_point_count, (Bounds<int64_t>{.eq = 5, .gt = 1, .lt = 9, .min = 2, .max = 8}));
  EXPECT_EQ(f.series_count, (Bounds<int64_t>{.eq = 3, .gt = 0, .lt = 7, .min = 1, .max = 10000}));
  EXPECT_EQ(f.time, (TimeWindow{.before = Timestamp::FromUnixNanos(1709287200'000000000)}));
  EXPECT_EQ(f.limit, 100);

  // The description's own key is not a plain alias; the bracket forms win over "description".
  EXPECT_EQ(MetricGroupFilterFromRequest(Req("descriptionContains=x")).description_contains.include, "");
  EXPECT_EQ(
      MetricGroupFilterFromRequest(Req("filter[descriptionContains]=y&description=x")).description_contains.include,
      "y");
}

// Log trace and span ids compare exactly while the other text fields fold; the severity number
// keeps a numeric include and exclude.
TEST(LogFilterTest, FillsFieldsAndSeverityNumberHasNoPlainAlias) {
  query::LogRecordFilter f = LogRecordFilterFromRequest(
      Req("serviceName=api&filter[serviceName][neq]=web&severityDisplay=WARN&filter[severityDisplay][neq]=INFO"
          "&filter[severityText]=warning&filter[severityText][neq]=debug&body=timeout"
          "&filter[bodyContains][neq]=retry&traceId=abc&filter[traceId][neq]=def&spanId=s1"
          "&filter[spanId][neq]=s2&scopeName=otel&filter[scopeName][neq]=legacy&query=boom"
          "&filter[severityNumber]=13&filter[severityNumber][neq]=9&time[from]=2024-03-01T10:00:00Z&limit=7"));
  EXPECT_EQ(f.service_name, (FoldedText{"api", "web"}));
  EXPECT_EQ(f.severity_display, (FoldedText{"WARN", "INFO"}));
  EXPECT_EQ(f.severity_text, (FoldedText{"warning", "debug"}));
  EXPECT_EQ(f.body_contains, (ContainedText{"timeout", "retry"}));
  EXPECT_EQ(f.trace_id, (ExactText{"abc", "def"}));
  EXPECT_EQ(f.span_id, (ExactText{"s1", "s2"}));
  EXPECT_EQ(f.scope_name, (FoldedText{"otel", "legacy"}));
  EXPECT_EQ(f.query, "boom");
  EXPECT_EQ(f.severity_number, (query::ValueCondition<int32_t>{13, 9}));
  EXPECT_EQ(f.time, (TimeWindow{.from = Timestamp::FromUnixNanos(1709287200'000000000)}));
  EXPECT_EQ(f.limit, 7);

  // A plain severityNumber is ignored, and filter[severityNumber][eq] wins over
  // filter[severityNumber].
  EXPECT_EQ(LogRecordFilterFromRequest(Req("severityNumber=13")).severity_number.include, std::nullopt);
  EXPECT_EQ(LogRecordFilterFromRequest(Req("filter[severityNumber][eq]=17&filter[severityNumber]=13"))
                .severity_number.include,
            17);
}

TEST(FilterValueRequestTest, ReadsFieldPrefixAndSuggestionLimit) {
  struct Case {
    std::string query;
    int want_limit;
  };
  // A limit of -1 falls back to the suggestion default of 20, 0 is kept and 25000 is capped at
  // 10000.
  const Case cases[] = {{"", 20}, {"limit=-1", 20}, {"limit=0", 0}, {"limit=5", 5}, {"limit=25000", 10000}};
  for (const Case& c : cases) {
    EXPECT_EQ(FilterValueRequestFrom(Req(c.query)).limit, c.want_limit) << c.query;
  }
  // With field repeated, only its first value counts.
  FilterValueRequest fv = FilterValueRequestFrom(Req("field=serviceName&prefix=ch&field=other"));
  EXPECT_EQ(fv.field, "serviceName");
  EXPECT_EQ(fv.prefix, "ch");
}

}  // namespace
}  // namespace kelvra::api
