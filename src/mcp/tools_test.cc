// The tool handlers through "tools/call": argument rules and clamps, the
// required-argument errors, and the validation error results.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/parse.h"
#include "mcp/dispatcher.h"
#include "mcp/tool_args.h"
#include "query/test_fixtures.h"
#include "validator/test_fakes.h"

namespace kelvra::mcp {
namespace {

using namespace std::chrono_literals;
using query::testing::AddLogs;
using query::testing::AddPoints;
using query::testing::AddSpans;
using validator::testing::FakeRunner;
using validator::testing::FakeWaitClock;

// One tools/call outcome: the first text item, the isError flag, and that text parsed as JSON,
// which stays null when the text is plain words.
struct Call {
  std::string text;
  bool is_error = false;
  json::Value json;  // the text parsed, when it is JSON
};

class ToolsTest : public ::testing::Test {
 protected:
  // Build replaces the dispatcher, so a test can rebuild with other options over the same store.
  void Build(DispatcherOptions options = {}) { dispatcher_ = NewDispatcher(store_, std::move(options)); }

  // Sends tools/call with id 1 through Dispatch, building a default dispatcher on first use, and
  // parses args_json as the arguments. Every call must come back as a result without a JSON-RPC
  // error, since tool failures are carried as results.
  Call CallTool(const std::string& name, const std::string& args_json = "{}") {
    if (!dispatcher_) Build();
    JsonRpcRequest req;
    req.id = json::Value(1.0);
    req.method = "tools/call";
    req.params.Set("name", name);
    req.params.Set("arguments", *json::ParseJson(args_json));
    std::optional<JsonRpcResponse> resp = dispatcher_->Dispatch(req);
    EXPECT_TRUE(resp && !resp->error);
    json::Value result = *json::ParseJson(resp->result_json);
    Call call;
    call.text = result.Get("content")->AsArray().at(0).Get("text")->AsString();
    // isError is left out when false, so a missing key means the call succeeded.
    call.is_error = result.Get("isError") != nullptr && result.Get("isError")->AsBool();
    // Plain texts such as error messages fail to parse and leave json null.
    if (StatusOr<json::Value> parsed = json::ParseJson(call.text); parsed.ok()) call.json = *parsed;
    return call;
  }

  // Every dispatcher Build makes shares this store, so data added before or after Build is visible
  // to the tools.
  std::shared_ptr<store::Store> store_{query::testing::NewStore()};
  std::shared_ptr<const Dispatcher> dispatcher_;
};

// IntArg with fallback 20: fractions truncate toward zero (5.9 to 5, -0.5 to 0); negatives,
// strings, booleans and null fall back; 50000 and 1e300 are capped at 10000. -1e300 stays negative
// after truncation, so it falls back.
TEST(ToolArgs, IntegerRule) {
  struct Case {
    const char* args;
    int64_t want;
  };
  const Case cases[] = {
      {R"({})", 20},         {R"({"n":5.9})", 5},   {R"({"n":-1})", 20},       {R"({"n":50000})", 10000},
      {R"({"n":"7"})", 20},  {R"({"n":0})", 0},     {R"({"n":-0.5})", 0},      {R"({"n":1e300})", 10000},
      {R"({"n":true})", 20}, {R"({"n":null})", 20}, {R"({"n":10000})", 10000}, {R"({"n":-1e300})", 20},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IntArg(json::ParseJson(c.args)->AsObject(), "n", 20), c.want) << c.args;
  }
  // StringArg keeps surrounding spaces and gives empty for a number; BoolArg accepts only a real
  // boolean, not the string "true".
  const json::Object o = json::ParseJson(R"({"s":" x ","n":1,"b":true,"f":"true"})")->AsObject();
  EXPECT_EQ(StringArg(o, "s"), " x ");
  EXPECT_EQ(StringArg(o, "n"), "");
  EXPECT_TRUE(BoolArg(o, "b"));
  EXPECT_FALSE(BoolArg(o, "f"));
}

// Thirty metrics, m0 to m29, from one service. A limit of 0 passes IntArg as 0, yet 20 groups come
// back. 50000 is capped at 10000 and so returns all 30. M3 finds m3 alone, so the name filter
// ignores case.
TEST_F(ToolsTest, MetricsOverviewAppliesTheLimitRule) {
  std::vector<query::testing::PointFields> points;
  for (int i = 0; i < 30; ++i) points.push_back({.name = "m" + std::to_string(i), .service = "svc", .at_ms = i});
  AddPoints(*store_, std::move(points));
  struct Case {
    const char* args;
    size_t groups;
  };
  const Case cases[] = {{R"({})", 20},
                        {R"({"limit":5.9})", 5},
                        {R"({"limit":-1})", 20},
                        {R"({"limit":50000})", 30},
                        {R"({"limit":"7"})", 20},
                        {R"({"limit":0})", 20},
                        {R"({"metricName":"M3"})", 1},
                        {R"({"serviceName":"other"})", 0}};
  for (const Case& c : cases) {
    Call call = CallTool("ondrel_metrics_overview", c.args);
    ASSERT_TRUE(call.json.IsArray()) << c.args << ": " << call.text;
    EXPECT_EQ(call.json.AsArray().size(), c.groups) << c.args;
  }
  // Indented by two spaces.
  EXPECT_EQ(CallTool("ondrel_metrics_overview", R"({"limit":1})").text.substr(0, 9), "[\n  {\n   ");
}

// A missing name and an unknown name are both plain-text error results. The lookup ignores case,
// so QUEUE.DEPTH finds the metric, and the answer carries the stored name.
TEST_F(ToolsTest, MetricDetailNeedsAName) {
  AddPoints(*store_, {{.name = "queue.depth", .service = "svc", .at_ms = 1}});
  Call missing = CallTool("ondrel_metric_detail");
  EXPECT_TRUE(missing.is_error);
  EXPECT_EQ(missing.text, "metricName is required");

  Call none = CallTool("ondrel_metric_detail", R"({"metricName":"no \"such\""})");
  EXPECT_TRUE(none.is_error);
  EXPECT_EQ(none.text, R"(No metric found with name "no \"such\"")");

  Call found = CallTool("ondrel_metric_detail", R"({"metricName":"QUEUE.DEPTH"})");
  EXPECT_FALSE(found.is_error);
  ASSERT_TRUE(found.json.IsObject()) << found.text;
  EXPECT_EQ(found.json.Get("name")->AsString(), "queue.depth");
}

// NaN and infinite values, in data point values and in attributes, are written as the strings NaN,
// Infinity and -Infinity. The not-null check shows the text still parsed as JSON.
TEST_F(ToolsTest, NonFiniteNumbersAreAnsweredAsStrings) {
  json::Object attributes;
  attributes.Set("limit", -std::numeric_limits<double>::infinity());
  AddPoints(*store_,
            {{.name = "ratio", .service = "svc", .at_ms = 1, .attributes = attributes, .value = std::nan("")},
             {.name = "ceiling", .service = "svc", .at_ms = 2, .value = std::numeric_limits<double>::infinity()}});
  struct Case {
    const char* tool;
    const char* args;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {"ondrel_metrics_overview", "{}", {R"("value": "NaN")", R"("value": "Infinity")", R"("limit": "-Infinity")"}},
      {"ondrel_metric_detail", R"({"metricName":"ratio"})", {R"("value": "NaN")"}},
  };
  for (const Case& c : cases) {
    Call call = CallTool(c.tool, c.args);
    EXPECT_FALSE(call.is_error) << c.tool << ": " << call.text;
    EXPECT_FALSE(call.json.IsNull()) << c.tool << ": " << call.text;
    for (const std::string& part : c.parts) EXPECT_NE(call.text.find(part), std::string::npos) << c.tool << call.text;
  }
}

// An empty store gives the text null. Status mixed keeps only aa01, which holds both an ok and an
// error span, and spanPreviewCount 1 cuts its span list to one. The prefix BB matches bb02, so
// prefixes ignore case.
TEST_F(ToolsTest, TracesOverviewAndDetail) {
  Call empty = CallTool("ondrel_traces_overview");
  EXPECT_EQ(empty.text, "null");  // no traces: no list

  AddSpans(*store_, {{.trace = "aa01",
                      .id = "s1",
                      .name = "GET /",
                      .service = "web",
                      .start_ms = 0,
                      .end_ms = 10,
                      .code = records::SpanStatusCode::kOk},
                     {.trace = "aa01",
                      .id = "s2",
                      .parent = "s1",
                      .name = "db",
                      .service = "web",
                      .start_ms = 1,
                      .end_ms = 5,
                      .code = records::SpanStatusCode::kError},
                     {.trace = "bb02", .id = "s3", .name = "job", .service = "worker", .start_ms = 20, .end_ms = 30}});
  Call all = CallTool("ondrel_traces_overview");
  ASSERT_TRUE(all.json.IsArray()) << all.text;
  EXPECT_EQ(all.json.AsArray().size(), 2u);
  Call errors = CallTool("ondrel_traces_overview", R"({"status":"mixed","spanPreviewCount":1})");
  ASSERT_EQ(errors.json.AsArray().size(), 1u) << errors.text;
  EXPECT_EQ(errors.json.AsArray()[0].Get("traceId")->AsString(), "aa01");
  EXPECT_EQ(errors.json.AsArray()[0].Get("spans")->AsArray().size(), 1u);
  EXPECT_EQ(CallTool("ondrel_traces_overview", R"({"traceIdPrefix":"BB"})").json.AsArray().size(), 1u);

  // A non-string traceId counts as missing, so the number 7 gets the required-argument error.
  Call missing = CallTool("ondrel_trace_detail", R"({"traceId":7})");
  EXPECT_TRUE(missing.is_error);
  EXPECT_EQ(missing.text, "traceId is required");
  Call unknown = CallTool("ondrel_trace_detail", R"({"traceId":"ffff"})");
  EXPECT_TRUE(unknown.is_error);
  EXPECT_EQ(unknown.text, R"(No trace found with id "ffff")");
  Call detail = CallTool("ondrel_trace_detail", R"({"traceId":"aa01"})");
  ASSERT_FALSE(detail.is_error) << detail.text;
  EXPECT_EQ(detail.json.Get("spans")->AsArray().size(), 2u);
}

// Body, service and severity filters ignore case: CARD matches both card logs across services, and
// info with PAY keeps only the pay INFO log.
TEST_F(ToolsTest, LogsOverviewFilters) {
  AddLogs(*store_, {{.body = "card declined", .service = "pay", .severity_text = "ERROR", .trace = "t1"},
                    {.body = "ok", .service = "pay", .severity_text = "INFO", .trace = "t2"},
                    {.body = "Card saved", .service = "web", .severity_text = "INFO"}});
  EXPECT_EQ(CallTool("ondrel_logs_overview").json.AsArray().size(), 3u);
  EXPECT_EQ(CallTool("ondrel_logs_overview", R"({"body":"CARD"})").json.AsArray().size(), 2u);
  EXPECT_EQ(CallTool("ondrel_logs_overview", R"({"traceId":"t2"})").json.AsArray().size(), 1u);
  EXPECT_EQ(CallTool("ondrel_logs_overview", R"({"severityText":"info","serviceName":"PAY"})").json.AsArray().size(),
            1u);
  EXPECT_EQ(CallTool("ondrel_logs_overview", R"({"limit":1})").json.AsArray().size(), 1u);
}

TEST_F(ToolsTest, StatusAndClear) {
  // The endpoint addresses are given in the order otlpHttp, otlpGrpc, rest; the empty rest address
  // is left out of the answer.
  Build({.endpoints = {"http://127.0.0.1:4318", "127.0.0.1:4317", ""}});
  AddLogs(*store_, {{.body = "x", .service = "svc"}});
  Call status = CallTool("ondrel_status");
  ASSERT_TRUE(status.json.IsObject()) << status.text;
  EXPECT_EQ(json::ToJson(*status.json.Get("endpoints")),
            R"({"otlpGrpc":"127.0.0.1:4317","otlpHttp":"http://127.0.0.1:4318"})");
  EXPECT_EQ(status.json.Get("stats")->Get("logCount")->AsInt(), 1);
  EXPECT_EQ(status.json.Get("validation")->Get("status")->AsString(), "disabled");
  // Offset 4 skips the opening brace, the newline and two spaces, so endpoints must be the first
  // key.
  EXPECT_EQ(status.text.find("\"endpoints\""), 4u);  // keys sorted, two-space indent

  Call clear = CallTool("ondrel_clear");
  EXPECT_EQ(clear.text, "All telemetry data cleared.");
  EXPECT_FALSE(clear.is_error);
  // After the clear, the log overview is an empty array, not null.
  EXPECT_EQ(CallTool("ondrel_logs_overview").json.AsArray().size(), 0u);

  Build();  // no endpoints known: none shown
  EXPECT_EQ(json::ToJson(*CallTool("ondrel_status").json.Get("endpoints")), "{}");
}

// Validation over a fake runner whose runs never end: every call waits out
// its whole time limit on the fake clock.
TEST_F(ToolsTest, ValidationTimeoutsAreClamped) {
  auto validation = std::make_shared<validator::ResultStore>();
  auto clock = std::make_shared<FakeWaitClock>();
  auto runner = std::make_shared<FakeRunner>(validation, FakeRunner::Outcome::kKeepRunning);
  Build({.validation_store = validation, .validation_runner = runner, .wait_clock = clock});
  struct Case {
    const char* tool;
    const char* args;
    std::chrono::seconds waited;
  };
  // The waits show the time limit rules: 1 is raised to 5 and 1000 is cut to 300. A string falls
  // back to 90 for analyze, and 12.9 truncates to 12 for refresh.
  const Case cases[] = {
      {"ondrel_validation_analyze", R"({"freshness":"fresh_required","timeoutSeconds":1})", 5s},
      {"ondrel_validation_analyze", R"({"freshness":"fresh_required","timeoutSeconds":1000})", 300s},
      {"ondrel_validation_analyze", R"({"freshness":"fresh_required","timeoutSeconds":"30"})", 90s},
      {"ondrel_validation_refresh", R"({"timeoutSeconds":12.9})", 12s},
  };
  for (const Case& c : cases) {
    // The wait is the change in the fake clock's total sleep; it may fall up to 250ms short of the
    // limit but never exceed it.
    const auto before = clock->slept();
    Call call = CallTool(c.tool, c.args);
    const auto waited = clock->slept() - before;
    EXPECT_TRUE(call.is_error) << call.text;
    EXPECT_GE(waited, c.waited - 250ms) << c.args;
    EXPECT_LE(waited, c.waited) << c.args;
    // rfind at position 0 is a starts-with test; every timed-out call names run-1, the id the fake
    // runner gives.
    EXPECT_EQ(call.json.Get("error")->AsString().rfind("validation run \"run-1\" did not complete", 0), 0u)
        << call.text;
  }
}

// Without a runner, analyze reports the runner unavailable and suggests retrying itself, then
// status; the summary says validation is disabled. With LATEST_OK and no retained result, it
// points to refresh instead.
TEST_F(ToolsTest, ValidationFailuresSuggestTheNextTool) {
  Call analyze = CallTool("ondrel_validation_analyze");  // no runner
  EXPECT_TRUE(analyze.is_error);
  EXPECT_EQ(analyze.json.Get("error")->AsString(), "validation runner unavailable");
  EXPECT_EQ(analyze.json.Get("suggestedTool")->AsString(), "ondrel_validation_analyze");
  EXPECT_EQ(json::ToJson(*analyze.json.Get("suggestedTools")),
            R"(["ondrel_validation_analyze","ondrel_validation_status"])");
  EXPECT_EQ(analyze.json.Get("summary")->Get("status")->AsString(), "disabled");

  Call latest = CallTool("ondrel_validation_analyze", R"({"freshness":"LATEST_OK"})");
  EXPECT_EQ(latest.json.Get("error")->AsString(),
            "validation has not been run yet and no retained result is available");
  EXPECT_EQ(latest.json.Get("suggestedTool")->AsString(), "ondrel_validation_refresh");

  Call refresh = CallTool("ondrel_validation_refresh");
  // Refresh without a runner suggests status alone.
  EXPECT_EQ(json::ToJson(*refresh.json.Get("suggestedTools")), R"(["ondrel_validation_status"])");

  // A still-running refusal replaces the suggestions it is given with status alone and sets
  // suggestedTool to it; availableResultId is left out when it is not set.
  validator::ServiceError running;
  running.kind = validator::ServiceErrorKind::kRunStillRunning;
  running.requested_run_id = "run-3";
  ToolResult r = ValidationErrorResult(running, {"ondrel_validation_refresh", "ondrel_validation_status"});
  EXPECT_TRUE(r.is_error);
  json::Value v = *json::ParseJson(r.text);
  EXPECT_EQ(v.Get("requestedRunId")->AsString(), "run-3");
  EXPECT_EQ(v.Get("availableResultId"), nullptr);
  EXPECT_EQ(json::ToJson(*v.Get("suggestedTools")), R"(["ondrel_validation_status"])");
  EXPECT_EQ(v.Get("suggestedTool")->AsString(), "ondrel_validation_status");
}

TEST_F(ToolsTest, ValidationRefreshReturnsAFreshAnalysis) {
  auto validation = std::make_shared<validator::ResultStore>();
  auto clock = std::make_shared<FakeWaitClock>();
  auto runner = std::make_shared<FakeRunner>(validation, FakeRunner::Outcome::kComplete);
  // Each fake sleep ticks the runner, so the run completes during the refresh's wait instead of
  // timing out.
  clock->set_on_sleep([runner] { runner->Tick(); });
  Build({.validation_store = validation, .validation_runner = runner, .wait_clock = clock});
  Call refresh = CallTool("ondrel_validation_refresh");
  ASSERT_FALSE(refresh.is_error) << refresh.text;
  EXPECT_EQ(refresh.json.Get("analysisBasis")->AsString(), "fresh_run");
  // Status afterwards reports run-1, the run the refresh started.
  Call status = CallTool("ondrel_validation_status");
  EXPECT_EQ(status.json.Get("resultRunId")->AsString(), "run-1");
}

}  // namespace
}  // namespace kelvra::mcp
