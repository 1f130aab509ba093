/*
 * Tests Resolver::Build end to end. Each test writes a spec into a temporary workspace tree, fills
 * a shared store with metric points, builds the preview and checks the panels or the exact JSON
 * that WriteJson emits. Spec and Chart produce the spec text, so every generated chart carries
 * label A, title T and the same layout unless it is written out by hand. The cases cover specs
 * that cannot be used, how chart filters pick the store's groups, the point and chart budgets and
 * the per-chart group cap. gtest builds a new fixture for each test, so store and trees start
 * empty every time.
 */
#include "dashboards/preview.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>

#include "base/strings.h"
#include "query/json.h"
#include "query/metrics.h"
#include "query/test_fixtures.h"
#include "workspace/test_tree.h"

namespace kelvra::dashboards {
namespace {

using query::testing::AtMs;
using query::testing::MakePoint;
using query::testing::PointFields;
using workspace::testing::TestTree;

// Builds an attribute object from key and value pairs so test points can carry attributes inline.
json::Object Attrs(std::initializer_list<std::pair<std::string, json::Value>> entries) {
  json::Object o;
  for (const auto& [k, v] : entries) o.Set(k, v);
  return o;
}

// Wraps a program as one chart's JSON. Only double quotes are escaped, by putting a backslash
// before each one, so the programs here use single-quoted strings and no backslashes. Every chart
// gets column 1, row 2, width 6 and height 3.
std::string Chart(const std::string& program, const std::string& type = "time_series") {
  std::string escaped;
  for (char c : program) {
    if (c == '"') escaped += '\\';
    escaped += c;
  }
  return R"({"label":"A","title":"T","chartType":")" + type + R"(","programText":")" + escaped +
         R"(","layout":{"column":1,"row":2,"width":6,"height":3}})";
}

// Places the comma-joined charts in a single group G holding a single dashboard D with schema
// version 1. Tests therefore read panels from groups[0].dashboards[0].
std::string Spec(const std::vector<std::string>& charts) {
  std::string list;
  for (const std::string& c : charts) list += (list.empty() ? "" : ",") + c;
  return R"({"schemaVersion":1,"generatedAt":"2025-02-03T04:05:06Z","groups":[{"name":"G","dashboards":[)"
         R"({"name":"D","description":"about D","charts":[)" +
         list + "]}]}]}";
}

// Serializes a response through WriteJson so tests can compare the whole output string.
std::string Json(const PreviewResponse& r) {
  std::string out;
  json::Writer w(out);
  WriteJson(w, r);
  return out;
}

class PreviewTest : public ::testing::Test {
 protected:
  // Writes the spec at the default path and builds with an empty spec path in Config, which the
  // sources below show resolves to dashboards.preview.json.
  PreviewResponse BuildSpec(const std::string& spec) {
    tree_.Write(".observe/dashboards.preview.json", spec);
    return Resolver(store_, Config{tree_.root(), ""}).Build();
  }
  // When the preview is unavailable, this records a failure carrying the message and returns no
  // panels. Later index checks then fail instead of reading a group that does not exist.
  std::vector<PreviewPanel> Panels(const std::string& spec) {
    const PreviewResponse r = BuildSpec(spec);
    EXPECT_TRUE(r.available) << r.message;
    if (!r.available) return {};
    return r.groups.at(0).dashboards.at(0).panels;
  }
  // All points go in under the empty connection id.
  void Add(std::vector<records::MetricDataPoint> points) { store_->AddMetricsForConnection("", std::move(points)); }

  std::shared_ptr<store::Store> store_ = std::make_shared<store::Store>(10000, std::chrono::nanoseconds(0));
  TestTree tree_;
  // A second tree outside the workspace, used as the target of the symlink case.
  TestTree outside_;
};

TEST_F(PreviewTest, UnavailableSpecs) {
  // One byte over kMaxSpecBytes, so the message reads 4194305 bytes against the limit 4194304.
  const std::string big(kMaxSpecBytes + 1, ' ');
  struct Case {
    const char* name;
    std::function<void()> place;
    std::string message;
  } cases[] = {
      {"missing", [] {},
       "No dashboard preview found at dashboards.preview.json. Run $brevane-dashboard to generate it."},
      {"link outside",
       [&] {
         // The target is a valid spec, so only the link's leaving the workspace can make it read
         // as missing.
         outside_.Write("spec.json", Spec({}));
         tree_.Symlink(outside_.Path("spec.json"), ".observe/dashboards.preview.json");
       },
       "No dashboard preview found at dashboards.preview.json. Run $brevane-dashboard to generate it."},
      {"fifo",
       [&] {
         tree_.Mkdir(".observe");
         // A named pipe at the spec path is reported as missing, the same as an absent file.
         mkfifo(tree_.Path(".observe/dashboards.preview.json").c_str(), 0600);
       },
       "No dashboard preview found at dashboards.preview.json. Run $brevane-dashboard to generate it."},
      {"too large", [&] { tree_.Write(".observe/dashboards.preview.json", big); },
       "Dashboard preview at dashboards.preview.json is too large (4194305 bytes, limit 4194304)."},
      {"not JSON", [&] { tree_.Write(".observe/dashboards.preview.json", "{"); },
       "Dashboard preview at dashboards.preview.json is not valid JSON: invalid JSON: "},
      {"wrong type",
       [&] {
         // The row is given as text, and the error names the full member path down to layout.row.
         tree_.Write(".observe/dashboards.preview.json",
                     R"({"schemaVersion":1,"groups":[{"dashboards":[{"charts":[{"layout":{"row":"2"}}]}]}]})");
       },
       "Dashboard preview at dashboards.preview.json is not valid JSON: "
       "groups[0].dashboards[0].charts[0].layout.row: expected an integer"},
      {"version 2", [&] { tree_.Write(".observe/dashboards.preview.json", R"({"schemaVersion":2,"groups":[{}]})"); },
       "Dashboard preview at dashboards.preview.json has unsupported schemaVersion 2 (expected 1). "
       "Re-run $brevane-dashboard to regenerate it."},
      {"no groups", [&] { tree_.Write(".observe/dashboards.preview.json", R"({"schemaVersion":1,"groups":[]})"); },
       "Dashboard preview at dashboards.preview.json is empty or malformed (no groups found). "
       "Re-run $brevane-dashboard to regenerate it."},
  };
  for (const Case& c : cases) {
    // Removing .observe before each case keeps the previous case's file, link or pipe from leaking
    // into the next one.
    std::filesystem::remove_all(tree_.Path(".observe"));
    c.place();
    ::testing::internal::CaptureStderr();
    // Stderr is captured and discarded around the build so that logged problems stay out of the
    // test output.
    const PreviewResponse r = Resolver(store_, Config{tree_.root(), ""}).Build();
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(r.available) << c.name;
    // Only the prefix is compared, because some messages end with the parser's own detail, such as
    // the text after "invalid JSON: ".
    EXPECT_EQ(r.message.substr(0, c.message.size()), c.message) << c.name;
    // Messages never contain the absolute workspace root; they name the spec by its file name
    // alone.
    EXPECT_EQ(r.message.find(tree_.root()), std::string::npos) << c.name;
    EXPECT_EQ(r.source, "dashboards.preview.json");
  }
  // A custom spec path is reported by its last component, spec.json. An unavailable preview still
  // writes approximate true and an empty groups list, and it writes no generatedAt.
  EXPECT_EQ(Json(Resolver(store_, Config{tree_.root(), "custom/spec.json"}).Build()),
            R"({"available":false,"approximate":true,"source":"spec.json","message":"No dashboard preview found )"
            R"(at spec.json. Run $brevane-dashboard to generate it.","groups":[]})");
}

TEST_F(PreviewTest, PanelsMatchLocalMetrics) {
  // Moves the filter attributes onto the resource instead of the point and keeps service.name
  // there as well. This shows that resource attributes are matched too.
  auto with_resource = [](PointFields spec, json::Object resource) {
    records::MetricDataPoint p = MakePoint(std::move(spec));
    resource.Set("service.name", p.resource.service_name);
    p.resource.attributes = json::MakeAttributes(std::move(resource));
    return p;
  };
  // Five points. Three are cart points whose route key differs in case and in where it is stored.
  // One is a pay point with an upper-case metric name and an integer code. One is a ship point
  // with no attributes.
  Add({MakePoint({.name = "http.requests",
                  .service = "cart",
                  .at_ms = 1,
                  .attributes = Attrs({{"route", "/a"}}),
                  .value = 1}),
       MakePoint({.name = "http.requests",
                  .service = "cart",
                  .at_ms = 2,
                  .attributes = Attrs({{"Route", "/B"}}),
                  .value = 2}),
       with_resource({.name = "http.requests", .service = "cart", .at_ms = 3, .value = 3}, Attrs({{"route", "/b"}})),
       MakePoint(
           {.name = "HTTP.Requests", .service = "pay", .at_ms = 4, .attributes = Attrs({{"code", 500}}), .value = 4}),
       MakePoint({.name = "http.requests", .service = "ship", .at_ms = 5, .value = 5})});

  const std::vector<PreviewPanel> panels = Panels(Spec({
      Chart("data('http.requests', filter=filter('service.name', 'CART') and filter('ROUTE', '/b')).publish()"),
      Chart("data('http.requests', filter=not filter('service.name', 'cart')).publish()"),
      Chart("data('http.requests', filter=filter('service.name', 'cart') and filter('qx_service', 'pay')).publish()"),
      Chart(
          "data('http.requests', filter=filter('service.name', 'cart', 'pay') and filter('qx_service', 'PAY', 'ship')).publish()"),
      Chart("data('http.requests', filter=filter('code', '500') and not filter('route', '/a')).publish()"),
      Chart("data('no.such.metric').publish()"),
      Chart("const(1).publish()"),
      R"js({"label":"N","title":"Notes","chartType":"text","text":"Read me","programText":"data('http.requests')"})js",
  }));
  // Seven program charts plus the text chart.
  ASSERT_EQ(panels.size(), 8u);
  // Renders each group as service:values/count. For example, a cart group holding the points
  // valued 2 and 3 with a count of 2 gives "cart:23/2 ".
  auto services = [](const PreviewPanel& p) {
    std::string out;
    for (const ChartGroup& g : p.metrics) {
      out += g.service_name + ":";
      for (const records::MetricDataPoint* d : g.data_points) out += json::FormatDouble(d->value);
      out += StrFormat("/%lld ", static_cast<long long>(g.data_point_count));
    }
    return out;
  };
  // Point attributes or resource attributes, names and values ignoring case.
  EXPECT_EQ(services(panels[0]), "cart:23/2 ");
  EXPECT_TRUE(panels[0].matched);
  // A negated service drops that service's groups.
  EXPECT_EQ(services(panels[1]), "ship:5/1 pay:4/1 ");
  // Both service keys with no common value: nothing matches.
  EXPECT_FALSE(panels[2].matched);
  // Panel 2 asks for cart through service.name and pay through qx_service. With nothing shared, it
  // gets no groups and is not marked truncated either.
  EXPECT_TRUE(panels[2].metrics.empty());
  EXPECT_FALSE(panels[2].truncated);
  // Their common values only.
  EXPECT_EQ(services(panels[3]), "pay:4/1 ");
  // The text 500 matches the integer attribute 500. The negated route filter keeps pay, whose
  // point has no route at all.
  EXPECT_EQ(services(panels[4]), "pay:4/1 ");
  // A metric name the store has never seen gives no groups, so the panel is not matched.
  EXPECT_FALSE(panels[5].matched);
  // const(1) contains no data() call, so the query keeps kNoDataCall as its parse error and is
  // never matched.
  EXPECT_EQ(panels[6].query->parse_error, kNoDataCall);
  EXPECT_FALSE(panels[6].matched);
  // A text chart keeps its text and gets no query, even though it also carries programText.
  EXPECT_FALSE(panels[7].query.has_value());
  EXPECT_EQ(panels[7].text, "Read me");
  EXPECT_FALSE(panels[7].matched);

  // The second spec holds an unparsable program and an event chart that lacks label, title and
  // layout.
  const std::string json = Json(BuildSpec(Spec({Chart("const(1)"), R"({"chartType":"event","text":"deploy"})"})));
  // A failed query writes only parseError, with its angle brackets escaped. Panels without groups
  // omit metrics, missing strings are written empty, a missing layout is written as zeros, and
  // text appears only on the event chart.
  EXPECT_EQ(json,
            R"({"available":true,"approximate":true,"source":"dashboards.preview.json",)"
            R"("generatedAt":"2025-02-03T04:05:06Z","groups":[{"name":"G","dashboards":[{"name":"D",)"
            R"("description":"about D","panels":[{"label":"A","title":"T","chartType":"time_series",)"
            R"("layout":{"column":1,"row":2,"width":6,"height":3},)"
            R"("query":{"parseError":"no data('\u003cmetric\u003e') call found in program_text"},"matched":false},)"
            R"({"label":"","title":"","chartType":"event","layout":{"column":0,"row":0,"width":0,"height":0},)"
            R"("text":"deploy","matched":false}]}]}]})");
}

// Charts show the groups the store's own grouping makes of their metric's
// points (names equal ignoring case), in the same JSON.
TEST_F(PreviewTest, GroupsReadAsTheStoreGroupsThem) {
  std::vector<records::MetricDataPoint> points;
  const char* services[] = {"a", "b", "c"};
  const char* scopes[] = {"s1", "s2"};
  // Sixty points: "M" on every seventh and "m" on the rest, spread across three services and two
  // scopes, with times repeating every eleven points. Both spellings must fall into the same
  // groups.
  for (int i = 0; i < 60; ++i) {
    points.push_back(MakePoint({.name = i % 7 == 0 ? "M" : "m",
                                .service = services[i % 3],
                                .scope = scopes[i % 2],
                                .at_ms = 60 - i % 11,
                                .value = static_cast<double>(i),
                                .description = "d",
                                .unit = "ms"}));
  }
  // A point of a metric no chart asks for.
  points.push_back(MakePoint({.name = "other", .service = "a", .at_ms = 100}));
  Add(points);
  // Removed from the reference input so that the store's own query sees only the points a
  // data('m') chart can match.
  std::erase_if(points, [](const records::MetricDataPoint& p) { return p.name == "other"; });
  // Runs the store's grouping on the same points with the preview's group and point limits, and
  // writes the groups as the preview does. The result is the exact "metrics" member a chart should
  // emit.
  auto store_groups = [&](const std::string& service) {
    std::string list;
    json::Writer w(list);
    w.BeginArray();
    for (const query::MetricGroup& g : query::QueryMetricsFilteredFromSnapshot(
             points, query::MetricFilter{.service_name = service}, kStoreGroupLimit, kMaxResponseDataPoints)) {
      WriteJson(w, g);
    }
    w.EndArray();
    return R"("metrics":)" + list;
  };
  const std::string json = Json(BuildSpec(Spec({Chart("data('m').publish()"), Chart("data('M').publish()"),
                                                Chart("data('m', filter=filter('service.name', 'B')).publish()")})));
  const std::string all = store_groups("");
  const size_t first = json.find(all);
  ASSERT_NE(first, std::string::npos) << json;
  // Both data('m') and data('M') must emit the full list, so it is found twice.
  EXPECT_NE(json.find(all, first + 1), std::string::npos) << json;
  // The service.name filter value B gives the same groups as the store's own service filter for B.
  EXPECT_NE(json.find(store_groups("B")), std::string::npos) << json;
}

TEST_F(PreviewTest, ChartAndPointBudgets) {
  // One series of 7000 points: seven charts take 49000, the eighth the
  // newest 1000, the ninth nothing.
  std::vector<records::MetricDataPoint> points;
  for (int i = 0; i < 7000; ++i) {
    points.push_back(MakePoint({.name = "m", .service = "s", .at_ms = i, .value = static_cast<double>(i)}));
  }
  Add(std::move(points));
  // Nine identical charts take from the 50000-point budget in order.
  std::vector<std::string> charts(9, Chart("data('m').publish()"));
  const std::vector<PreviewPanel> panels = Panels(Spec(charts));
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(panels[i].metrics.at(0).data_points.size(), 7000u);
    EXPECT_FALSE(panels[i].truncated) << i;
  }
  ASSERT_EQ(panels[7].metrics.size(), 1u);
  // The eighth chart is marked truncated, and its count covers only the 1000 points it kept,
  // valued 6000 to 6999.
  EXPECT_TRUE(panels[7].truncated);
  EXPECT_EQ(panels[7].metrics[0].data_point_count, 1000);
  EXPECT_EQ(panels[7].metrics[0].data_points.front()->value, 6000);
  EXPECT_EQ(panels[7].metrics[0].data_points.back()->value, 6999);
  // With the budget spent, the ninth chart is truncated but unmatched and has no groups.
  EXPECT_TRUE(panels[8].truncated);
  EXPECT_FALSE(panels[8].matched);
  EXPECT_TRUE(panels[8].metrics.empty());
}

TEST_F(PreviewTest, AtMost500ChartsResolved) {
  Add({MakePoint({.name = "m", .service = "s", .value = 1})});
  std::vector<std::string> charts(501, Chart("data('m').publish()"));
  charts.insert(charts.begin() + 10, Chart("const(1)"));  // unparsable charts do not count
  const std::vector<PreviewPanel> panels = Panels(Spec(charts));
  // 501 data charts plus the inserted const chart.
  ASSERT_EQ(panels.size(), 502u);
  // Index 500 holds the 500th parsed chart, because the const chart at index 10 does not count
  // against kMaxPanelsPerBuild.
  EXPECT_TRUE(panels[501 - 1].matched);
  const PreviewPanel& last = panels.back();
  // The 501st parsed chart is past the chart limit. It is listed with its parsed query but is
  // neither matched nor marked truncated.
  EXPECT_FALSE(last.matched);
  EXPECT_FALSE(last.truncated);
  ASSERT_TRUE(last.query.has_value());
  EXPECT_EQ(last.query->metric_name, "m");
}

TEST_F(PreviewTest, AtMost50GroupsPerChart) {
  std::vector<records::MetricDataPoint> points;
  // Sixty services with one group each; later services have later times.
  for (int i = 0; i < 60; ++i)
    points.push_back(MakePoint({.name = "m", .service = StrFormat("svc-%d", i), .at_ms = i}));
  Add(std::move(points));
  const std::vector<PreviewPanel> panels = Panels(Spec({Chart("data('m')")}));
  // Capped at kMaxGroupsPerChart of the sixty groups.
  ASSERT_EQ(panels[0].metrics.size(), 50u);
  EXPECT_EQ(panels[0].metrics.front().service_name, "svc-59");  // newest first
}

}  // namespace
}  // namespace kelvra::dashboards
