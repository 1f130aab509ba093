/*
 * Tests the REST routes that Register installs, through a real loopback TestServer and raw HTTP
 * requests. Each test first fills the shared store_ directly, then calls Start, which registers
 * the routes and begins serving. Answers are checked by status, headers and exact body text, or by
 * counting substrings where the whole body is too long to spell out. Spans and logs come from
 * MakeSpan and MakeLog, whose fixed ids and timestamps let the tests predict filter and limit
 * results.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "api/api.h"
#include "api/json_response.h"
#include "api/test_server.h"
#include "base/strings.h"
#include "json/parse.h"
#include "store/store.h"

namespace kelvra::api {
namespace {

constexpr const char* kLocalOrigin = "http://localhost:5173";

// Each search restarts one byte after the last hit, so overlapping matches count: "aaa" holds "aa"
// twice.
int CountOf(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (size_t pos = haystack.find(needle); pos != std::string::npos; pos = haystack.find(needle, pos + 1)) ++n;
  return n;
}

// Ids come from trace + 1, so MakeSpan(1, ...) carries trace id StrFormat("%032x", 2), which is
// why the tests look that id up. Starts are 1 ms apart per index and each span lasts 5 ms; the
// events are named event-0, event-1, and so on.
records::Span MakeSpan(int trace, const std::string& service, int events = 0) {
  records::Span s;
  s.trace_id = StrFormat("%032x", trace + 1);
  s.span_id = StrFormat("%016x", trace + 1);
  s.name = "GET /cart";
  s.kind = records::SpanKind::kServer;
  s.start_time = Timestamp::FromUnixNanos(1'700'000'000'000'000'000 + int64_t{trace} * 1'000'000);
  s.end_time = Timestamp::FromUnixNanos(s.start_time.UnixNanos() + 5'000'000);
  s.duration_ms = 5;
  s.status.code = records::SpanStatusCode::kOk;
  s.resource.service_name = service;
  for (int i = 0; i < events; ++i) s.events.push_back(records::SpanEvent{StrFormat("event-%d", i), s.start_time, {}});
  return s;
}

// Every log gets the same timestamp and severity 9, which the severityNumber neq 9 filter test
// depends on.
records::LogRecord MakeLog(const std::string& service, const std::string& body) {
  records::LogRecord log;
  log.timestamp = Timestamp::FromUnixNanos(1'700'000'000'000'000'000);
  log.severity_number = 9;
  log.body = body;
  log.resource.service_name = service;
  return log;
}

class RoutesTest : public ::testing::Test {
 protected:
  // Registration must come before server_.Start, because TestServer serves only the routes it has
  // when it starts.
  void Start(ApiOptions options = {}) {
    Register(server_.router(), store_, std::move(options));
    server_.Start();
  }

  std::shared_ptr<store::Store> store_ = std::make_shared<store::Store>(10000, std::chrono::seconds(0));
  testing::TestServer server_;
};

// startedAt is the moment of registration here and so unpredictable, so only the prefix up to it
// and the suffix after it are compared. An empty ServerInfo gets the WithDefaults values, with no
// exporters key and one trailing newline.
TEST_F(RoutesTest, HealthWithDefaultsAndUnknownEndpoints) {
  Start();
  net::testing::TestResponse resp = server_.Get("/api/health");
  ASSERT_EQ(resp.status, 200);
  EXPECT_EQ(resp.headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(resp.headers.Get("Cache-Control"), "no-store");
  EXPECT_FALSE(resp.headers.Has("Access-Control-Allow-Origin"));  // no Origin sent
  EXPECT_EQ(resp.body.find(R"({"apiVersion":"v1","kind":"kelvra","mode":"standalone","owner":"unknown","startedAt":")"),
            0u)
      << resp.body;
  EXPECT_NE(resp.body.find(R"(Z","version":"dev","endpoints":{"mcp":"","otlpGrpc":"","otlpHttp":"","rest":""}})"
                           "\n"),
            std::string::npos)
      << resp.body;
  EXPECT_EQ(resp.body.find("exporters"), std::string::npos);
  EXPECT_EQ(CountOf(resp.body, "\n"), 1);
}

// Positional fields follow ServerInfo's order, ending with empty exporters and then the endpoints.
// The exporters map writes metrics before traces by key order, and metrics loses its empty
// endpoint. mcp is built from the rest endpoint plus "/mcp".
TEST_F(RoutesTest, HealthWithServerInfoEndpointsAndExporters) {
  ServerInfo info{"v1",
                  "kelvra",
                  "embedded",
                  "cli",
                  Timestamp::FromUnixNanos(1709287200'500000000),
                  "1.2.3",
                  {},
                  {"http://127.0.0.1:4318", "127.0.0.1:4317", "http://127.0.0.1:3000"}};
  info.exporters["traces"] = ExporterInfo{true, "https://ingest.example/v2/trace"};
  info.exporters["metrics"] = ExporterInfo{false, ""};
  Start({info, nullptr});
  net::testing::TestResponse resp = server_.Send("GET", "/api/health", kLocalOrigin);
  ASSERT_EQ(resp.status, 200);
  EXPECT_EQ(resp.headers.Get("Access-Control-Allow-Origin"), kLocalOrigin);
  EXPECT_EQ(
      resp.body,
      R"({"apiVersion":"v1","kind":"kelvra","mode":"embedded","owner":"cli","startedAt":"2024-03-01T10:00:00.5Z",)"
      R"("version":"1.2.3","exporters":{"metrics":{"enabled":false},)"
      R"("traces":{"enabled":true,"endpoint":"https://ingest.example/v2/trace"}},)"
      R"("endpoints":{"mcp":"http://127.0.0.1:3000/mcp","otlpGrpc":"127.0.0.1:4317",)"
      R"("otlpHttp":"http://127.0.0.1:4318","rest":"http://127.0.0.1:3000"}})"
      "\n");
}

TEST_F(RoutesTest, JsonWritersSetTheirHeadersAndEscapeHtml) {
  server_.router().Handle("GET /ordinary", [](net::Request& r, net::ResponseWriter& w) {
    w.WriteHeader(202);
    WriteJson(r, w, [](json::Writer& out) { out.String("<a&b>"); });
  });
  server_.router().Handle("GET /same-origin", [](net::Request&, net::ResponseWriter& w) {
    w.header().Set("Access-Control-Allow-Origin", "*");  // even a header set earlier is dropped
    WriteSameOriginJson(w, [](json::Writer& out) { out.String("<a&b>"); });
  });
  server_.router().Handle("GET /nan", [](net::Request& r, net::ResponseWriter& w) {
    WriteJson(r, w, [](json::Writer& out) { out.Double(0.0 / 0.0); });
  });
  Start();

  net::testing::TestResponse ordinary = server_.Send("GET", "/ordinary", kLocalOrigin);
  EXPECT_EQ(ordinary.status, 202);
  EXPECT_EQ(ordinary.body, "\"\\u003ca\\u0026b\\u003e\"\n");
  EXPECT_EQ(ordinary.headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(ordinary.headers.Get("Cache-Control"), "no-store");
  EXPECT_EQ(ordinary.headers.Get("Access-Control-Allow-Origin"), kLocalOrigin);
  EXPECT_TRUE(ordinary.headers.HasToken("Vary", "Origin"));

  net::testing::TestResponse same = server_.Send("GET", "/same-origin", kLocalOrigin);
  EXPECT_EQ(same.status, 200);
  EXPECT_EQ(same.body, "\"\\u003ca\\u0026b\\u003e\"\n");
  EXPECT_EQ(same.headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(same.headers.Get("Cache-Control"), "no-store");
  EXPECT_FALSE(same.headers.Has("Access-Control-Allow-Origin"));

  // A number JSON has no form for is written as a string.
  net::testing::TestResponse nan = server_.Get("/nan");
  EXPECT_EQ(nan.status, 200);
  EXPECT_EQ(nan.body, "\"NaN\"\n");
}

// Wraps one key and number as an attribute map, so a test can carry NaN or infinities into
// records.
json::AttributeMap OneAttribute(const std::string& key, double value) {
  json::Object map;
  map.Set(key, value);
  return json::MakeAttributes(std::move(map));
}

// NaN and ±Infinity must come through the store and out of every query route as the strings "NaN",
// "Infinity" and "-Infinity". The trace list case only checks that the list still renders with a
// NaN attribute present.
TEST_F(RoutesTest, NonFiniteNumbersKeepTheirAnswers) {
  const double inf = std::numeric_limits<double>::infinity();
  records::Span span = MakeSpan(1, "checkout");
  span.attributes = OneAttribute("ratio", std::nan(""));
  store_->AddSpansForConnection("", {span});
  records::MetricDataPoint point;
  point.name = "queue.depth";
  point.type = "gauge";
  point.value = inf;
  point.attributes = OneAttribute("limit", -inf);
  store_->AddMetricsForConnection("", {point});
  records::LogRecord log = MakeLog("checkout", "spent");
  log.attributes = OneAttribute("cost", -inf);
  store_->AddLogsForConnection("", {log});
  Start();

  struct Case {
    std::string target;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {"/api/query/traces/" + StrFormat("%032x", 2), {R"("ratio":"NaN")"}},
      {"/api/query/traces", {R"("rootSpanName":"GET /cart")"}},
      {"/api/query/metrics", {R"("value":"Infinity")", R"("limit":"-Infinity")"}},
      {"/api/query/logs", {R"("cost":"-Infinity")"}},
  };
  for (const Case& c : cases) {
    net::testing::TestResponse resp = server_.Get(c.target);
    ASSERT_EQ(resp.status, 200) << c.target;
    for (const std::string& part : c.parts) EXPECT_NE(resp.body.find(part), std::string::npos) << c.target << resp.body;
  }
}

// A missing trace gives a plain-text 404 with nosniff. Filter values are sorted by bytes, so
// "Cart" comes before "checkout". The event cases show that no eventLimit keeps 12 of 20 events, a
// negative one falls back to 12, and 50000 keeps all 20 that exist.
TEST_F(RoutesTest, TraceDetailFilterValuesAndNotFound) {
  store_->AddSpansForConnection("", {MakeSpan(1, "checkout", 20), MakeSpan(2, "Cart")});
  Start();
  const std::string id = StrFormat("%032x", 2);

  net::testing::TestResponse missing = server_.Get("/api/query/traces/" + std::string(32, 'f'));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "trace not found\n");
  EXPECT_EQ(missing.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(missing.headers.Get("X-Content-Type-Options"), "nosniff");

  // The literal route wins over {traceId}.
  net::testing::TestResponse values = server_.Get("/api/query/traces/filter-values?field=serviceName");
  EXPECT_EQ(values.status, 200);
  EXPECT_EQ(values.body, "[\"Cart\",\"checkout\"]\n");

  struct Case {
    std::string query;
    int want_events;
  };
  const Case cases[] = {{"", 12}, {"?eventLimit=3", 3}, {"?eventLimit=-5", 12}, {"?eventLimit=50000", 20}};
  for (const Case& c : cases) {
    net::testing::TestResponse detail = server_.Get("/api/query/traces/" + id + c.query);
    ASSERT_EQ(detail.status, 200) << c.query;
    EXPECT_NE(detail.body.find("\"traceId\":\"" + id + "\""), std::string::npos);
    EXPECT_EQ(CountOf(detail.body, "\"event-"), c.want_events) << c.query;
  }
}

// Two resources result (pid 7 for checkout, pid 8 for payments) and two scopes (http, db), because
// http is listed once even though both processes use it. Each compact span, with its indexes
// swapped for the listed entries and traceId restored, must equal the full span. Span i has i
// events, so eventLimit=2 trims spans 3 and 4 in both forms.
TEST_F(RoutesTest, CompactTraceDetailIsTheFullOneWithSharedPartsListedOnce) {
  // Two processes, the second with two libraries, and a span of a process
  // seen before after one of another: each resource and scope is listed once.
  std::vector<records::Span> spans;
  const char* services[] = {"checkout", "checkout", "payments", "payments", "checkout"};
  const char* scopes[] = {"http", "http", "http", "db", "http"};
  for (int i = 0; i < 5; ++i) {
    records::Span span = MakeSpan(1, services[i], i);
    span.span_id = StrFormat("%016x", 100 + i);
    if (i > 0) span.parent_span_id = StrFormat("%016x", 100);
    span.resource.attributes = OneAttribute("process.pid", services[i][0] == 'c' ? 7 : 8);
    span.scope.name = scopes[i];
    span.attributes = OneAttribute("step", i);
    if (i == 2) span.links.push_back(records::SpanLink{StrFormat("%032x", 9), StrFormat("%016x", 9), {}});
    spans.push_back(std::move(span));
  }
  store_->AddSpansForConnection("", std::move(spans));
  Start();
  const std::string path = "/api/query/traces/" + StrFormat("%032x", 2);

  // The event limit applies to both forms.
  net::testing::TestResponse full_answer = server_.Get(path + "?eventLimit=2");
  net::testing::TestResponse compact_answer = server_.Get(path + "?form=compact&eventLimit=2");
  ASSERT_EQ(full_answer.status, 200);
  ASSERT_EQ(compact_answer.status, 200);
  EXPECT_EQ(compact_answer.headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(server_.Get(path + "?form=other&eventLimit=2").body, full_answer.body);  // an unknown form is the full one
  EXPECT_EQ(server_.Get("/api/query/traces/" + std::string(32, 'f') + "?form=compact").status, 404);
  auto full = json::ParseJson(full_answer.body);
  auto compact = json::ParseJson(compact_answer.body);
  ASSERT_TRUE(full.ok() && compact.ok()) << compact_answer.body;

  const json::Array& resources = compact->Get("resources")->AsArray();
  const json::Array& scope_list = compact->Get("scopes")->AsArray();
  EXPECT_EQ(resources.size(), 2u);
  EXPECT_EQ(scope_list.size(), 2u);
  const json::Array& full_spans = full->Get("spans")->AsArray();
  const json::Array& compact_spans = compact->Get("spans")->AsArray();
  ASSERT_EQ(compact_spans.size(), full_spans.size());
  for (size_t i = 0; i < full_spans.size(); ++i) {
    json::Object rebuilt = compact_spans[i].AsObject();
    const int64_t resource = rebuilt.Find("resourceIndex")->AsInt();
    const int64_t scope = rebuilt.Find("scopeIndex")->AsInt();
    ASSERT_TRUE(resource >= 0 && resource < 2 && scope >= 0 && scope < 2) << compact_answer.body;
    EXPECT_FALSE(rebuilt.Contains("traceId"));
    rebuilt.Erase("resourceIndex");
    rebuilt.Erase("scopeIndex");
    rebuilt.Set("traceId", *compact->Get("traceId"));
    rebuilt.Set("resource", resources[static_cast<size_t>(resource)]);
    rebuilt.Set("scope", scope_list[static_cast<size_t>(scope)]);
    EXPECT_EQ(json::Value(rebuilt), full_spans[i]) << "span " << i << ": " << compact_answer.body;
  }
  // Every other member is the full answer's.
  json::Object rest = compact->AsObject();
  rest.Erase("resources");
  rest.Erase("scopes");
  rest.Erase("spans");
  json::Object full_rest = full->AsObject();
  full_rest.Erase("spans");
  EXPECT_EQ(rest, full_rest);
}

// With 150 traces, the list defaults to 100, limit 0 and -1 fall back to that, and 50000 gives all
// 150. Suggestions default to 20. The prefix SVC-14 matches svc-140 to svc-149 regardless of case,
// giving 10. The trace id of 150 belongs to MakeSpan(149), so excluding it drops svc-149 and
// leaves 9.
TEST_F(RoutesTest, ListAndSuggestionLimits) {
  std::vector<records::Span> spans;
  for (int i = 0; i < 150; ++i) spans.push_back(MakeSpan(i, StrFormat("svc-%03d", i)));
  store_->AddSpansForConnection("", std::move(spans));
  Start();

  struct Case {
    std::string target;
    int want_entries;
    std::string needle;
  };
  const Case cases[] = {
      {"/api/query/traces", 100, "\"rootSpanName\""},
      {"/api/query/traces?limit=0", 100, "\"rootSpanName\""},  // a zero limit is the store's default
      {"/api/query/traces?limit=-1", 100, "\"rootSpanName\""},
      {"/api/query/traces?limit=7", 7, "\"rootSpanName\""},
      {"/api/query/traces?limit=50000", 150, "\"rootSpanName\""},
      {"/api/query/traces/filter-values?field=serviceName", 20, "\"svc-"},
      {"/api/query/traces/filter-values?field=serviceName&limit=-1", 20, "\"svc-"},
      {"/api/query/traces/filter-values?field=serviceName&limit=3", 3, "\"svc-"},
      {"/api/query/traces/filter-values?field=serviceName&prefix=SVC-14", 10, "\"svc-"},
      // The suggestions are narrowed by the list filter built from the same query.
      {"/api/query/traces/filter-values?field=serviceName&prefix=svc-14&filter[traceId][neq]=" +
           StrFormat("%032x", 150),
       9, "\"svc-"},
  };
  for (const Case& c : cases) {
    net::testing::TestResponse resp = server_.Get(c.target);
    ASSERT_EQ(resp.status, 200) << c.target;
    EXPECT_EQ(CountOf(resp.body, c.needle), c.want_entries) << c.target;
  }
}

// The first case shows that the bracket filter, even percent-encoded, outranks the plain
// serviceName parameter: alpha is kept and beta is dropped. Body and metric-name prefix matching
// ignore case. Since every log has severity 9, neq 9 leaves an empty list. The stats list both
// services.
TEST_F(RoutesTest, LogMetricAndStatsRoutesReadTheirFilters) {
  store_->AddLogsForConnection("", {MakeLog("alpha", "timeout talking to db"), MakeLog("beta", "ok")});
  records::MetricDataPoint point;
  point.name = "http.server.duration";
  point.type = "histogram";
  point.description = "Request latency";
  point.timestamp = Timestamp::FromUnixNanos(1'700'000'000'000'000'000);
  point.resource.service_name = "alpha";
  store_->AddMetricsForConnection("", {point});
  Start();

  struct Case {
    std::string target;
    std::string want_substring;
    std::string unwanted_substring;
  };
  const Case cases[] = {
      {"/api/query/logs?filter%5BserviceName%5D%5Beq%5D=alpha&serviceName=beta", "timeout", "\"ok\""},
      {"/api/query/logs?body=TIMEOUT", "timeout", "\"ok\""},
      {"/api/query/logs?filter[severityNumber][neq]=9", "[]", "timeout"},
      {"/api/query/logs/filter-values?field=serviceName&body=ok", "[\"beta\"]", "alpha"},
      {"/api/query/metrics?description=latency", "http.server.duration", ""},
      {"/api/query/metrics?description=bytes", "[]", "http.server.duration"},
      {"/api/query/metrics/filter-values?field=metricName&prefix=HTTP", "[\"http.server.duration\"]", ""},
      {"/api/query/stats", "\"serviceNames\":[\"alpha\",\"beta\"]", ""},
      {"/api/query/stats/services", "\"name\":\"alpha\"", ""},
  };
  for (const Case& c : cases) {
    net::testing::TestResponse resp = server_.Get(c.target);
    ASSERT_EQ(resp.status, 200) << c.target;
    EXPECT_NE(resp.body.find(c.want_substring), std::string::npos) << c.target << "\n" << resp.body;
    if (!c.unwanted_substring.empty()) {
      EXPECT_EQ(resp.body.find(c.unwanted_substring), std::string::npos) << c.target << "\n" << resp.body;
    }
  }
}

// also_clear records the span count it sees, which proves the store is cleared before the callback
// runs. Only DELETE is routed on /api/data, so a GET gets 405.
TEST_F(RoutesTest, DeleteDataClearsStoreThenTheExtraState) {
  store_->AddSpansForConnection("", {MakeSpan(1, "checkout")});
  store_->AddLogsForConnection("", {MakeLog("checkout", "hello")});
  std::atomic<int> spans_seen_by_extra_clear{-1};
  ApiOptions options;
  options.also_clear = [this, &spans_seen_by_extra_clear] {
    spans_seen_by_extra_clear = static_cast<int>(store_->SpanCount());
  };
  Start(std::move(options));

  net::testing::TestResponse resp = server_.Send("DELETE", "/api/data");
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.body, "{\"status\":\"cleared\"}\n");
  EXPECT_EQ(store_->SpanCount(), 0u);
  EXPECT_EQ(store_->LogCount(), 0u);
  EXPECT_EQ(spans_seen_by_extra_clear, 0);

  EXPECT_EQ(server_.Get("/api/data").status, 405);
}

}  // namespace
}  // namespace kelvra::api
