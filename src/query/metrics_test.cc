/*
 * Tests the metric query layer. It covers the text helpers that normalise metric types and turn
 * values, attributes and series keys into strings. It checks how stored data points are grouped by
 * name, service and scope. It also covers filters, field suggestions and limits over those groups,
 * and the snapshot path that filters a plain vector of points. Each test builds a fresh store with
 * the fixture helpers, adds points with chosen timestamps and attributes, runs one query, and
 * compares projected fields or values with expected lists. Many expected vectors encode the
 * query's sort and tie-break rules, so a changed expectation usually means a changed ordering
 * rule.
 */
#include "query/metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "query/metric_text.h"
#include "query/test_fixtures.h"

namespace kelvra::query {
namespace {

using testing::AddPoints;
using testing::AtMs;
using testing::MakePoint;
using testing::NewStore;
using testing::PointFields;
using testing::Project;
using Strings = std::vector<std::string>;

// Builds a json::Object by calling Set for each pair in list order, so attribute maps can be
// written inline inside point specs.
json::Object Attrs(std::initializer_list<std::pair<std::string, json::Value>> entries) {
  json::Object o;
  for (const auto& [k, v] : entries) o.Set(k, v);
  return o;
}

// Projects a group's retained data points to their values in returned order, so one comparison
// checks both which points were kept and how they are ordered.
std::vector<double> Values(const MetricGroup& g) {
  std::vector<double> out;
  for (const records::MetricDataPoint& p : g.data_points) out.push_back(p.value);
  return out;
}

// Known type names are folded to lower case, and "counter" maps to "sum". An unknown name such as
// "Custom" and the empty string come back unchanged.
TEST(MetricTextTest, NormalizeMetricType) {
  const std::pair<std::string, std::string> cases[] = {
      {"Gauge", "gauge"},     {"COUNTER", "sum"},
      {"sum", "sum"},         {"Histogram", "histogram"},
      {"summary", "summary"}, {"Exponential_Histogram", "exponential_histogram"},
      {"Custom", "Custom"},   {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(NormalizeMetricType(in), want) << in;
}

TEST(MetricTextTest, StringifyValuesAndAttributes) {
  const std::pair<json::Value, std::string> values[] = {
      {json::Value("GET"), "GET"},
      {json::Value(int64_t{200}), "200"},
      {json::Value(2.5), "2.5"},
      {json::Value(1e21), "1e+21"},
      {json::Value(true), "true"},
      {json::Value(), "null"},
      {json::Value(json::Array{1, "a<b"}), "[1,\"a\\u003cb\"]"},
      {json::Value(std::numeric_limits<double>::quiet_NaN()), "NaN"},
      {json::Value(-std::numeric_limits<double>::infinity()), "-Infinity"},
      {json::Value(json::Array{std::numeric_limits<double>::infinity()}), "[\"Infinity\"]"},
  };
  for (const auto& [value, want] : values) EXPECT_EQ(StringifyMetricValue(value), want) << want;

  // Pairs are written as key=value, joined by commas in key order, so "code" comes before "method"
  // even though it was inserted second. Both a null map and an empty map give "".
  EXPECT_EQ(StringifyMetricAttributes(json::MakeAttributes(Attrs({{"method", "GET"}, {"code", 200}}))),
            "code=200,method=GET");
  EXPECT_EQ(StringifyMetricAttributes(nullptr), "");
  EXPECT_EQ(StringifyMetricAttributes(json::MakeAttributes({})), "");

  // The preview key joins a resource part and a point part with "|", each with its own prefix. The
  // resource part holds only service.name, which comes from the point spec.
  records::MetricDataPoint p = MakePoint({.name = "m", .service = "svc", .attributes = Attrs({{"code", 200}})});
  EXPECT_EQ(MetricPreviewSeriesKey(p), "resource:service.name=svc|point:code=200");
}

// Twelve points in one series, at times 0 to 11. The group still counts all 12, but it keeps only
// the newest eight (values 4 to 11), oldest first.
TEST(MetricGroupQueryTest, KeepsNewestEightPointsPerSeries) {
  auto store = NewStore();
  std::vector<PointFields> specs;
  for (int i = 0; i < 12; ++i) {
    specs.push_back({.name = "m", .at_ms = i, .attributes = Attrs({{"k", "v"}}), .value = double(i)});
  }
  AddPoints(*store, std::move(specs));
  const auto groups = QueryMetricGroupsFiltered(*store, {});
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].data_point_count, 12);
  EXPECT_EQ(groups[0].series_count, 1);
  EXPECT_EQ(Values(groups[0]), (std::vector<double>{4, 5, 6, 7, 8, 9, 10, 11}));
}

TEST(MetricGroupQueryTest, GroupsByNameServiceAndScope) {
  auto store = NewStore();
  // The five points form four groups. (m,a,s1) has two points and the latest time, 4, so it comes
  // first. "M" at time 0 is a separate group from "m" and comes last because it is the oldest.
  AddPoints(*store, {
                        {.name = "m", .service = "a", .scope = "s1", .at_ms = 1},
                        {.name = "m", .service = "b", .scope = "s1", .at_ms = 2},
                        {.name = "m", .service = "a", .scope = "s2", .at_ms = 3},
                        {.name = "m", .service = "a", .scope = "s1", .at_ms = 4},
                        {.name = "M", .service = "a", .scope = "s1", .at_ms = 0},  // names compare exactly
                    });
  const auto groups = QueryMetricGroupsFiltered(*store, {});
  ASSERT_EQ(groups.size(), 4u);
  // Most recently updated first.
  EXPECT_EQ(Project(groups, &MetricGroup::service_name), (Strings{"a", "a", "b", "a"}));
  EXPECT_EQ(Project(groups, &MetricGroup::scope_name), (Strings{"s1", "s2", "s1", "s1"}));
  EXPECT_EQ(groups[0].data_point_count, 2);
  EXPECT_EQ(groups[3].name, "M");
}

// A series is identified by its stringified attribute values in key order. Integer 200 and string
// "200" both render as code=200, so they share a series. {a:1,b:2} is one series in either
// insertion order. That leaves three series over five points.
TEST(MetricGroupQueryTest, SeriesFollowAttributeValuesNotTheirOrder) {
  auto store = NewStore();
  json::Object ab;  // inserted b then a
  ab.Set("b", 2);
  ab.Set("a", 1);
  AddPoints(*store, {
                        {.name = "m", .at_ms = 1, .attributes = Attrs({{"code", 200}}), .value = 1},
                        {.name = "m", .at_ms = 1, .attributes = Attrs({{"code", 500}}), .value = 2},
                        {.name = "m", .at_ms = 0, .attributes = Attrs({{"code", "200"}}), .value = 3},  // same text
                        {.name = "m", .at_ms = 2, .attributes = Attrs({{"a", 1}, {"b", 2}}), .value = 4},
                        {.name = "m", .at_ms = 3, .attributes = std::move(ab), .value = 5},
                    });
  const auto groups = QueryMetricGroupsFiltered(*store, {});
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].series_count, 3);
  EXPECT_EQ(groups[0].data_point_count, 5);
  // By timestamp; equal timestamps by series key ("...code=200" before "...code=500").
  EXPECT_EQ(Values(groups[0]), (std::vector<double>{3, 1, 2, 4, 5}));
}

// Description and unit come from the oldest point inside the query window. With no window that is
// the time-1 point ("old", ms). With after=1, which is strict, only the time-2 point is left
// ("new", s).
TEST(MetricGroupQueryTest, GroupTextsComeFromOldestPointInWindow) {
  auto store = NewStore();
  AddPoints(*store, {
                        {.name = "m", .at_ms = 1, .description = "old", .unit = "ms"},
                        {.name = "m", .at_ms = 2, .description = "new", .unit = "s"},
                    });
  EXPECT_EQ(QueryMetricGroupsFiltered(*store, {})[0].description, "old");
  const auto later = QueryMetricGroupsFiltered(*store, {.time = {.after = AtMs(1)}});
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].description, "new");
  EXPECT_EQ(later[0].unit, "s");
}

class MetricGroupFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AddPoints(
        *store_,
        {
            {.name = "http.server.duration",
             .service = "api",
             .scope = "otel.http",
             .at_ms = 10,
             .attributes = Attrs({{"code", 200}}),
             .type = "histogram",
             .description = "Request latency",
             .unit = "ms"},
            {.name = "http.server.duration",
             .service = "api",
             .scope = "otel.http",
             .at_ms = 20,
             .attributes = Attrs({{"code", 500}}),
             .type = "histogram",
             .description = "Request latency",
             .unit = "ms"},
            {.name = "jobs.done", .service = "worker", .scope = "app", .at_ms = 30, .type = "sum", .unit = "{job}"},
            {.name = "jobs.done", .service = "worker", .scope = "app", .at_ms = 40, .type = "sum", .unit = "{job}"},
            {.name = "jobs.done", .service = "worker", .scope = "app", .at_ms = 50, .type = "sum", .unit = "{job}"},
            {.name = "queue.depth", .service = "Größe", .scope = "app", .at_ms = 5, .type = "gauge"},
        });
  }

  // Runs the filtered group query on the fixture store and keeps only the names, in the order the
  // query returns them.
  Strings Names(const MetricGroupFilter& filter) {
    return Project(QueryMetricGroupsFiltered(*store_, filter), &MetricGroup::name);
  }

  std::unique_ptr<store::Store> store_ = NewStore();
};

TEST_F(MetricGroupFilterTest, Conditions) {
  struct Case {
    const char* name;
    MetricGroupFilter filter;
    Strings want;
  };
  const Strings all = {"jobs.done", "http.server.duration", "queue.depth"};
  // Text conditions match stored values without regard to case, but the type filter is not
  // normalised, so "counter" finds nothing. Service folding maps only one-to-one case pairs, so
  // "GRÖSSE" and "gröSSe" miss "Größe" while "GRÖßE" matches. gt and lt are strict, while min, max
  // and eq are inclusive. from and to are inclusive, while after and before are strict. limit
  // keeps the first groups in result order.
  const Case cases[] = {
      {"none", {}, all},
      {"type as stored", {.type = {.include = "SUM"}}, {"jobs.done"}},
      {"type is not normalised", {.type = {.include = "counter"}}, {}},
      {"exclude type", {.type = {.exclude = "sum"}}, {"http.server.duration", "queue.depth"}},
      {"description contains", {.description_contains = {.include = "LATENCY"}}, {"http.server.duration"}},
      {"exclude description", {.description_contains = {.exclude = "latency"}}, {"jobs.done", "queue.depth"}},
      {"metric name", {.metric_name = {.include = "JOBS.DONE"}}, {"jobs.done"}},
      {"exclude metric name", {.metric_name = {.exclude = "jobs.done"}}, {"http.server.duration", "queue.depth"}},
      {"unit", {.unit = {.include = "MS"}}, {"http.server.duration"}},
      {"service non-ascii", {.service_name = {.include = "GRÖSSE"}}, {}},  // simple folding: ß stays
      {"service folded", {.service_name = {.include = "gröSSe"}}, {}},
      {"service pair", {.service_name = {.include = "GRÖßE"}}, {"queue.depth"}},
      {"scope", {.scope_name = {.include = "APP"}}, {"jobs.done", "queue.depth"}},
      {"exclude scope", {.scope_name = {.exclude = "app"}}, {"http.server.duration"}},
      {"points gt", {.data_point_count = {.gt = 2}}, {"jobs.done"}},
      {"points min", {.data_point_count = {.min = 2}}, {"jobs.done", "http.server.duration"}},
      {"points equal", {.data_point_count = {.eq = 1}}, {"queue.depth"}},
      {"series equal", {.series_count = {.eq = 2}}, {"http.server.duration"}},
      {"series lt", {.series_count = {.lt = 2}}, {"jobs.done", "queue.depth"}},
      {"series min and max", {.series_count = {.min = 1, .max = 1}}, {"jobs.done", "queue.depth"}},
      {"query over joined texts", {.query = "latency ms histogram"}, {"http.server.duration"}},
      {"query on scope", {.query = "otel.HTTP"}, {"http.server.duration"}},
      {"from is inclusive", {.time = {.from = AtMs(50)}}, {"jobs.done"}},
      {"after is strict", {.time = {.after = AtMs(50)}}, {}},
      {"to is inclusive", {.time = {.to = AtMs(5)}}, {"queue.depth"}},
      {"before is strict", {.time = {.before = AtMs(10)}}, {"queue.depth"}},
      // Counts are those inside the time window.
      {"counts within window", {.data_point_count = {.eq = 1}, .time = {.after = AtMs(40)}}, {"jobs.done"}},
      {"limit", {.limit = 1}, {"jobs.done"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Names(c.filter), c.want) << c.name;
}

// Suggestions are distinct values in byte order ("Größe" before "worker", "ms" before "{job}").
// The prefix matches without regard to case. The requested field's own condition is left out: a
// metric_name filter of queue.depth still lets jobs.done through. Conditions on other fields do
// apply. A limit of 1 keeps one value, while 0 returns all of them here. The type and description
// fields, and an empty store, give no suggestions.
TEST_F(MetricGroupFilterTest, Suggestions) {
  EXPECT_EQ(QueryMetricGroupFieldValues(*store_, "metricName", "", {}, 0),
            (Strings{"http.server.duration", "jobs.done", "queue.depth"}));
  EXPECT_EQ(QueryMetricGroupFieldValues(*store_, "metricName", "J", {.metric_name = {.include = "queue.depth"}}, 0),
            (Strings{"jobs.done"}));
  EXPECT_EQ(QueryMetricGroupFieldValues(*store_, "serviceName", "", {.scope_name = {.include = "app"}}, 0),
            (Strings{"Größe", "worker"}));
  EXPECT_EQ(QueryMetricGroupFieldValues(*store_, "unit", "", {}, 0), (Strings{"ms", "{job}"}));
  EXPECT_EQ(QueryMetricGroupFieldValues(*store_, "scopeName", "", {}, 1), (Strings{"app"}));
  EXPECT_TRUE(QueryMetricGroupFieldValues(*store_, "type", "", {}, 0).empty());
  EXPECT_TRUE(QueryMetricGroupFieldValues(*store_, "descriptionContains", "", {}, 0).empty());
  EXPECT_TRUE(QueryMetricGroupFieldValues(*NewStore(), "metricName", "", {}, 0).empty());
}

// 130 groups, m0 to m129, at times 0 to 129. Passing 0 gives the default of 100, newest first, so
// the result runs from m129 down to m30.
TEST(MetricGroupLimitsTest, DefaultLimitIsHundredGroups) {
  auto store = NewStore();
  std::vector<PointFields> specs;
  for (int i = 0; i < 130; ++i) specs.push_back({.name = "m" + std::to_string(i), .at_ms = i});
  AddPoints(*store, std::move(specs));
  const auto groups = QueryMetrics(*store, 0);
  ASSERT_EQ(groups.size(), 100u);
  EXPECT_EQ(groups.front().name, "m129");
  EXPECT_EQ(groups.back().name, "m30");
}

// Group a has six points. By default the newest three are kept (values 3, 4, 5), yet all six are
// counted, and series_count stays 0 on this path. The third argument caps the groups: 1 keeps only
// a, whose last update is at 9. The fourth argument sets how many points are kept per group: 10
// keeps all six. Zero in either slot falls back to the default.
TEST(MetricSnapshotQueryTest, KeepsNewestPointsPerGroupAndCountsAll) {
  std::vector<records::MetricDataPoint> points;
  for (int i = 0; i < 5; ++i) {
    points.push_back(MakePoint({.name = "a", .service = "svc", .at_ms = i, .value = double(i), .type = "sum"}));
  }
  points.push_back(MakePoint({.name = "b", .service = "svc", .at_ms = 3, .value = 9}));
  points.push_back(MakePoint({.name = "a", .service = "svc", .at_ms = 9, .value = 5, .type = "sum"}));

  const auto groups = QueryMetricsFilteredFromSnapshot(points, {}, 0, 0);
  ASSERT_EQ(Project(groups, &MetricGroup::name), (Strings{"a", "b"}));
  EXPECT_EQ(groups[0].data_point_count, 6);
  EXPECT_EQ(Values(groups[0]), (std::vector<double>{3, 4, 5}));
  EXPECT_EQ(groups[0].series_count, 0);
  EXPECT_EQ(Values(QueryMetricsFilteredFromSnapshot(points, {}, 1, 10)[0]), (std::vector<double>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(QueryMetricsFilteredFromSnapshot(points, {}, 1, 0).size(), 1u);
}

TEST(MetricSnapshotQueryTest, SimpleFilter) {
  json::Object resource;
  resource.Set("service.name", "api");
  resource.Set("deployment.environment", "dev<1>");
  records::MetricDataPoint p = MakePoint({.name = "http.requests", .service = "api", .scope = "otel", .type = "sum"});
  p.resource.attributes = json::MakeAttributes(std::move(resource));

  struct Case {
    const char* name;
    MetricFilter filter;
    bool match;
  };
  const Case cases[] = {
      {"empty", {}, true},
      {"name folded", {.metric_name = "HTTP.Requests"}, true},
      {"name differs", {.metric_name = "http"}, false},
      {"service", {.service_name = "API"}, true},
      {"scope", {.scope_name = "other"}, false},
      {"counter means sum", {.metric_type = "counter"}, true},
      {"GAUGE means gauge", {.metric_type = "GAUGE"}, false},
      {"unknown type compared as given", {.metric_type = "Sum2"}, false},
      {"resource key", {.resource_attribute = "deployment.environment"}, true},
      {"resource fragment", {.resource_attribute = "\"service.name\":\"api\""}, true},
      {"resource escaped", {.resource_attribute = "dev\\u003c1\\u003e"}, true},
      {"resource case-sensitive", {.resource_attribute = "API"}, false},
  };
  // Each case is checked through the predicate and again through the snapshot query. The query
  // must keep the point exactly when the predicate matches.
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesMetricFilter(p, c.filter), c.match) << c.name;
    EXPECT_EQ(QueryMetricsFilteredFromSnapshot({p}, c.filter, 0, 0).size(), c.match ? 1u : 0u) << c.name;
  }
  // A non-finite value no longer hides the rest of the map from the match.
  EXPECT_TRUE(MatchesResourceAttribute("\"x\":\"Infinity\"",
                                       json::MakeAttributes(Attrs({{"x", std::numeric_limits<double>::infinity()}}))));
  EXPECT_TRUE(MatchesResourceAttribute("null", nullptr));
}

// The store variant reads the points from the store. "Gauge" normalises to gauge and selects only
// m.
TEST(MetricSnapshotQueryTest, StoreVariantReadsTheStore) {
  auto store = NewStore();
  AddPoints(*store, {{.name = "m", .type = "gauge"}, {.name = "n", .type = "sum"}});
  EXPECT_EQ(Project(QueryMetricsFiltered(*store, {.metric_type = "Gauge"}, 0, 0), &MetricGroup::name), (Strings{"m"}));
}

}  // namespace
}  // namespace kelvra::query
