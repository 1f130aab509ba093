/*
 * Exercises the validation routes over a real test server and raw HTTP requests. The service is
 * backed by a fake runner and a fake wait clock, and each sleep of that clock advances the runner.
 * A run therefore completes only as fast as the service polls, and the total time slept measures
 * how long a request waited. Send builds each request by hand and parses the JSON answer. The
 * cases pin argument fallbacks, clamping, limits, error payloads with their "nextAction", and the
 * behaviour when Register is given no runner or no store.
 */
#include "api/validation_routes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/api.h"
#include "api/test_server.h"
#include "base/strings.h"
#include "json/parse.h"
#include "net/test_client.h"
#include "store/store.h"
#include "validator/test_fakes.h"

namespace kelvra::api {
namespace {

using namespace std::chrono_literals;
using validator::testing::At;
using validator::testing::FakeRunner;
using validator::testing::FakeWaitClock;
using Outcome = FakeRunner::Outcome;

struct Answer {
  int status = 0;
  json::Value body;
};

// Builds n findings with ids "span:00", "span:01" and so on. Each has severity "violation" and
// rule "rule", and its time is At(i).
validator::EntityTable Entities(int n) {
  std::vector<validator::Finding> findings;
  for (int i = 0; i < n; ++i) {
    findings.push_back(
        validator::testing::MakeFinding(StrFormat("span:%02d", i), "span", "rule", "violation", "m", At(i)));
  }
  return validator::testing::EntitiesOf(findings);
}

// Gives "<absent>" for a missing or non-string value, so absence can be compared like any other
// text.
std::string Text(const json::Value& body, std::string_view key) {
  const json::Value* v = body.Get(key);
  return v != nullptr && v->IsString() ? v->AsString() : "<absent>";
}

// Formats the payload's next action as "METHOD path", for example "POST /api/validation/analyze".
std::string NextAction(const json::Value& body) {
  const json::Value* next = body.Get("nextAction");
  if (next == nullptr) return "<absent>";
  return Text(*next, "method") + " " + Text(*next, "path");
}

// A missing list or a non-array gives 999, which no expected count here equals, so the mismatch
// shows instead of passing as zero.
size_t Size(const json::Value* list) { return list != nullptr && list->IsArray() ? list->AsArray().size() : 999; }

class ValidationRoutesTest : public ::testing::Test {
 protected:
  // Serves the routes over a service whose waits run on a fake clock, each
  // poll one tick of the fake runner.
  void Start(Outcome outcome, int ticks = 1, int entities = 60) {
    runner_ = std::make_shared<FakeRunner>(store_, outcome, ticks, Entities(entities));
    // The lambda holds its own shared pointer to the runner, so the clock can tick it regardless
    // of the fixture's member.
    clock_->set_on_sleep([r = runner_] { r->Tick(); });
    RegisterValidationRoutes(server_.router(), std::make_shared<validator::Service>(store_, runner_, clock_));
    server_.Start();
  }

  // Leaves a completed result of "run-0" in the store, so routes that answer from a retained
  // result have 60, 3 or some other known number of findings.
  void Retain(int entities) {
    store_->StartRun("run-0", At(100));
    store_->CompleteRun("run-0", Entities(entities), {}, At(110));
  }

  Answer Send(std::string_view method, std::string_view target, std::string_view body = {}) {
    // "%.*s" with an int length is needed because a string_view need not end in a NUL.
    std::string request = StrFormat("%.*s %.*s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n",
                                    int(method.size()), method.data(), int(target.size()), target.data(),
                                    server_.port());
    // Only POST requests carry a Content-Length. GET cases always pass an empty body, so nothing
    // follows their blank line.
    if (method == "POST") request += StrFormat("Content-Length: %zu\r\n", body.size());
    request += "\r\n";
    request += body;
    // Every call opens a fresh connection, and "Connection: close" ends it after one response.
    net::testing::TestClient client(server_.port());
    EXPECT_TRUE(client.connected() && client.Send(request));
    net::testing::TestResponse response = client.ReadResponse();
    EXPECT_TRUE(response.ok) << target;
    Answer out{response.status, json::Value()};
    auto parsed = json::ParseJson(response.body);
    EXPECT_TRUE(parsed.ok()) << response.body;
    // If the body is not JSON, the answer keeps a default value and the EXPECT above reports the
    // raw body.
    if (parsed.ok()) out.body = std::move(*parsed);
    return out;
  }

  // The store starts idle with the not-run-yet message, so the summary answers "idle" before any
  // run.
  std::shared_ptr<validator::ResultStore> store_ = [] {
    auto s = std::make_shared<validator::ResultStore>(std::make_shared<FakeClock>(At(0)));
    s->SetRuntimeStatus(validator::RuntimeStatus::kIdle, validator::kMessageNotRunYet);
    return s;
  }();
  std::shared_ptr<FakeWaitClock> clock_ = std::make_shared<FakeWaitClock>();
  std::shared_ptr<FakeRunner> runner_;
  testing::TestServer server_;
};

TEST_F(ValidationRoutesTest, SummaryAndStatusAnswerTheSame) {
  Start(Outcome::kComplete);
  Answer summary = Send("GET", "/api/query/validation/summary");
  Answer status = Send("GET", "/api/query/validation/status");
  EXPECT_EQ(summary.status, 200);
  EXPECT_EQ(Text(summary.body, "status"), "idle");
  EXPECT_EQ(summary.body, status.body);
}

// The runner never finishes, so each request sleeps its whole timeout. The seconds slept show how
// the timeout argument was read.
TEST_F(ValidationRoutesTest, TimeoutIsClampedAndBadValuesFallBackToDefault) {
  Start(Outcome::kKeepRunning);
  struct Case {
    const char* body;
    std::chrono::seconds waited;
  };
  // Missing, non-number, negative, malformed or non-object bodies give 90s. Values are clamped to
  // [5s, 300s]: 1 becomes 5 and 1e300 becomes 300. Fractions are truncated, so 12.9 becomes 12. A
  // value of -0.5 truncates to 0, which the clamp raises to 5s rather than sending it to the
  // fallback.
  const Case cases[] = {
      {"", 90s},
      {R"({"timeoutSeconds":1})", 5s},
      {R"({"timeoutSeconds":100000})", 300s},
      {R"({"timeoutSeconds":12.9})", 12s},
      {R"({"timeoutSeconds":"30"})", 90s},
      {R"({"timeoutSeconds":-3})", 90s},
      {R"({"timeoutSeconds":-0.5})", 5s},
      {R"({"timeoutSeconds":1e300})", 300s},
      {R"({"timeoutSeconds":60)", 90s},  // malformed
      {R"([{"timeoutSeconds":60}])", 90s},
  };
  for (const char* path : {"/api/validation/refresh", "/api/validation/analyze"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(path) + " " + c.body);
      const auto before = clock_->slept();
      Answer a = Send("POST", path, c.body);
      EXPECT_EQ(a.status, 409);
      // Every case expects "run-1", so repeated refresh and analyze requests wait on the same
      // unfinished run.
      EXPECT_EQ(Text(a.body, "error"), "validation run \"run-1\" did not complete before timeout");
      EXPECT_EQ(clock_->slept() - before, c.waited);
    }
  }
}

TEST_F(ValidationRoutesTest, AnalyzeWithoutBodyRunsWithDefaultLimit) {
  // Two ticks, with nothing retained, so analyze has to run fresh.
  Start(Outcome::kComplete, 2);
  Answer a = Send("POST", "/api/validation/analyze");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(Text(a.body, "analysisBasis"), "fresh_run");
  EXPECT_EQ(a.body.Get("analysisMessage"), nullptr);
  // The runner yields 60 findings, but a body without "limit" caps the answer at 50.
  EXPECT_EQ(Size(a.body.Get("findings")), 50u);
  EXPECT_EQ(Text(*a.body.Get("summary"), "resultRunId"), "run-1");
}

TEST_F(ValidationRoutesTest, LimitRules) {
  Start(Outcome::kComplete);
  // Sixty retained findings let analyze under the default freshness answer at once from that
  // result.
  Retain(60);
  struct Case {
    const char* method;
    const char* target;
    const char* body;
    size_t findings;
  };
  // For bodies, a negative limit or a string limit falls back to 50, 7.9 truncates to 7, and 0 or
  // an oversized limit returns all 60. The non-string ruleId is ignored, "VIOLATION" still matches
  // the "violation" findings, and "improvement" matches none. For query strings, the default limit
  // of 0 means no limit, so -3 and "abc" return all 60. With a repeated "limit", the first value,
  // 5, counts.
  const Case cases[] = {
      {"POST", "/api/validation/analyze", R"({"limit":-3})", 50},
      {"POST", "/api/validation/analyze", R"({"limit":7.9})", 7},
      {"POST", "/api/validation/analyze", R"({"limit":0})", 60},
      {"POST", "/api/validation/analyze", R"({"limit":20000})", 60},
      {"POST", "/api/validation/analyze", R"({"limit":"5"})", 50},
      {"POST", "/api/validation/analyze", R"({"limit":5,"ruleId":7,"severity":"VIOLATION"})", 5},
      {"POST", "/api/validation/analyze", R"({"limit":5,"severity":"improvement"})", 0},
      {"GET", "/api/query/validation/findings?limit=-3", "", 60},
      {"GET", "/api/query/validation/findings?limit=abc", "", 60},
      {"GET", "/api/query/validation/findings?limit=5&limit=9", "", 5},
      {"GET", "/api/query/validation/findings?runId=run-0&severity=information", "", 0},
      {"GET", "/api/query/validation/latest?limit=3", "", 3},
      {"GET", "/api/query/validation/latest", "", 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.body);
    Answer a = Send(c.method, c.target, c.body);
    ASSERT_EQ(a.status, 200);
    // The findings route answers a bare array, and the others put the list under "findings".
    const json::Value* findings = a.body.IsArray() ? &a.body : a.body.Get("findings");
    EXPECT_EQ(Size(findings), c.findings);
  }
}

TEST_F(ValidationRoutesTest, ErrorsCarryStatusSummaryAndNextAction) {
  Start(Outcome::kKeepRunning);
  struct Case {
    const char* method;
    const char* target;
    const char* body;
    int status;
    std::string error;
    std::string next;
    std::string requested;
    std::string available;
    std::string summary_status;
  };
  const std::string none = "<absent>";
  const std::string no_result = "validation has not been run yet and no retained result is available";
  // With nothing retained and the store idle, latest and findings send the client to analyze.
  // Analyze with "latest_ok" has no result to offer, so it sends the client to refresh.
  std::vector<Case> cases = {
      {"GET", "/api/query/validation/latest", "", 409, no_result, "POST /api/validation/analyze", none, none, "idle"},
      {"GET", "/api/query/validation/findings", "", 409, no_result, "POST /api/validation/analyze", none, none, "idle"},
      {"POST", "/api/validation/analyze", R"({"freshness":"latest_ok"})", 409, no_result,
       "POST /api/validation/refresh", none, none, "idle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Answer a = Send(c.method, c.target, c.body);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(Text(a.body, "error"), c.error);
    EXPECT_EQ(NextAction(a.body), c.next);
    EXPECT_EQ(Text(a.body, "requestedRunId"), c.requested);
    EXPECT_EQ(Text(a.body, "availableResultId"), c.available);
    ASSERT_NE(a.body.Get("summary"), nullptr);
    EXPECT_EQ(Text(*a.body.Get("summary"), "status"), c.summary_status);
  }

  // With a result of run-0 retained and run-1 in progress.
  Retain(3);
  // A run request answers 200 with the active id at once; it does not wait for completion.
  Answer run = Send("POST", "/api/validation/run");
  ASSERT_EQ(run.status, 200);
  EXPECT_EQ(Text(run.body, "activeRunId"), "run-1");
  // Once "run-1" is in progress: asking for it points to status. Asking for an unknown run names
  // the retained "run-0". Lower-case "fresh_required" waits 5s and times out towards analyze.
  // Refresh times out towards status.
  cases = {
      {"GET", "/api/query/validation/findings?runId=run-1", "", 409, "validation run \"run-1\" is still running",
       "GET /api/query/validation/status", "run-1", none, "running"},
      {"GET", "/api/query/validation/findings?runId=run-9", "", 409,
       "validation results for run \"run-9\" are not retained", "POST /api/validation/analyze", "run-9", "run-0",
       "running"},
      // Upper case is no freshness: "auto" with a retained result answers at once.
      {"POST", "/api/validation/analyze", R"({"freshness":"FRESH_REQUIRED","timeoutSeconds":5})", 200, none, none, none,
       none, "running"},
      {"POST", "/api/validation/analyze", R"({"freshness":"fresh_required","timeoutSeconds":5})", 409,
       "validation run \"run-1\" did not complete before timeout", "POST /api/validation/analyze", none, none,
       "running"},
      {"POST", "/api/validation/refresh", R"({"timeoutSeconds":5})", 409,
       "validation run \"run-1\" did not complete before timeout", "GET /api/query/validation/status", none, none,
       "running"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.body);
    Answer a = Send(c.method, c.target, c.body);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(Text(a.body, "error"), c.error);
    EXPECT_EQ(NextAction(a.body), c.next);
    EXPECT_EQ(Text(a.body, "requestedRunId"), c.requested);
    EXPECT_EQ(Text(a.body, "availableResultId"), c.available);
    ASSERT_NE(a.body.Get("summary"), nullptr);
    EXPECT_EQ(Text(*a.body.Get("summary"), "status"), c.summary_status);
  }

  // A failed run under upper-case freshness points back at analyze.
  runner_->set_outcome(Outcome::kFail);
  // One tick under the failing outcome ends the active run as failed. The retained result remains,
  // but the next answer calls it stale.
  runner_->Tick();
  Answer failed = Send("POST", "/api/validation/analyze", R"({"freshness":"LATEST_OK"})");
  EXPECT_EQ(failed.status, 200);  // auto, with the (now stale) retained result
  EXPECT_EQ(Text(failed.body, "analysisBasis"), "stale_result");
  // With the store cleared, analyze has no result to fall back on, so it waits on a new run, and
  // that run fails.
  store_->Clear();
  failed = Send("POST", "/api/validation/analyze", R"({"freshness":"LATEST_OK","timeoutSeconds":5})");
  EXPECT_EQ(failed.status, 409);
  EXPECT_EQ(Text(failed.body, "error"), "validation run \"run-4\" failed: checker crashed");
  EXPECT_EQ(NextAction(failed.body), "POST /api/validation/analyze");
}

// Register is given a validation store with a completed "run-1" but no runner.
TEST(ValidationRegisterTest, DefaultsWithoutRunnerAndClearingTheData) {
  auto telemetry = std::make_shared<store::Store>(100, std::chrono::seconds(0));
  auto validation = std::make_shared<validator::ResultStore>();
  validation->SetRuntimeStatus(validator::RuntimeStatus::kIdle, validator::kMessageNotRunYet);
  validation->StartRun("run-1", At(1));
  validation->CompleteRun("run-1", Entities(2), {}, At(2));

  testing::TestServer server;
  ApiOptions options;
  options.validation_store = validation;
  Register(server.router(), telemetry, std::move(options));
  server.Start();

  net::testing::TestResponse run = server.Send("POST", "/api/validation/run");
  // Without a runner, a run request is refused with 503. The summary still reports the retained
  // "run-1".
  EXPECT_EQ(run.status, 503);
  auto body = json::ParseJson(run.body);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(Text(*body, "error"), "validation runner unavailable");
  EXPECT_EQ(NextAction(*body), "GET /api/query/validation/status");
  EXPECT_EQ(Text(*body->Get("summary"), "resultRunId"), "run-1");

  // Deleting the API data also clears the validation store back to idle with no result.
  EXPECT_EQ(server.Send("DELETE", "/api/data").status, 200);
  EXPECT_FALSE(validation->Summary().has_result);
  EXPECT_EQ(validation->Summary().status, validator::RuntimeStatus::kIdle);

  // Without a store of its own the API answers for a disabled one.
  testing::TestServer bare;
  // Without any validation store, the summary reports "disabled" and refresh is refused with 503.
  Register(bare.router(), telemetry, ApiOptions{});
  bare.Start();
  auto summary = json::ParseJson(bare.Get("/api/query/validation/summary").body);
  ASSERT_TRUE(summary.ok());
  EXPECT_EQ(Text(*summary, "status"), "disabled");
  EXPECT_EQ(Text(*summary, "message"), "Validator unavailable");
  EXPECT_EQ(bare.Send("POST", "/api/validation/refresh").status, 503);
}

}  // namespace
}  // namespace kelvra::api
