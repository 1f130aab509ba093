/*
 * Tests the result store through its public calls. A table of status-transition cases builds a
 * fresh store for each case and checks the summary fields, starting from the store's initial
 * disabled state. Other tests trace timestamps, summary counting, query filtering and ordering,
 * the limit applied before issue grouping, and subscriber signalling. Summaries are compared field
 * by field or as the JSON written by WriteSummary. Times come from At and a fake clock fixed at
 * At(0), so timestamp expectations are exact.
 */
#include "validator/result_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "json/writer.h"
#include "validator/test_fakes.h"
#include "validator/types_json.h"

namespace kelvra::validator {
namespace {

using testing::At;
using testing::EntitiesOf;
using testing::MakeFinding;

// Renders the summary as JSON, so one string comparison checks every field, the key order and how
// zero timestamps appear.
std::string SummaryJson(const Summary& s) {
  std::string out;
  json::Writer w(out);
  WriteSummary(w, s);
  return out;
}

// Each store gets its own clock starting at At(0). SetRuntimeStatus and Clear stamp updated_at
// from it, while the run calls take explicit times.
std::shared_ptr<FakeClock> TestClock() { return std::make_shared<FakeClock>(At(0)); }

// One span entity with a single violation, so every completed result in these tests has
// total_entities 1, which the transition table checks for each case with a result.
EntityTable OneViolation() {
  return EntitiesOf({MakeFinding("span:a", "span", "rule.a", "violation", "bad", At(150))});
}

TEST(ResultStoreTest, NewStoreIsDisabled) {
  ResultStore store(TestClock());
  // The expected text includes zero-valued severity keys from the seeded counts, an empty
  // signalCounts object and zero timestamps written as year one.
  EXPECT_EQ(SummaryJson(store.Summary()),
            R"({"enabled":false,"ready":false,"status":"disabled","message":"Validator unavailable",)"
            R"("hasResult":false,"stale":false,"needsRun":false,)"
            R"("lastRunStartedAt":"0001-01-01T00:00:00Z","lastRunCompletedAt":"0001-01-01T00:00:00Z",)"
            R"("lastTelemetryAt":"0001-01-01T00:00:00Z","totalEntities":0,"totalAdvisories":0,"noAdviceCount":0,)"
            R"("severityCounts":{"improvement":0,"information":0,"violation":0},)"
            R"("highestSeverityCounts":{"improvement":0,"information":0,"violation":0},)"
            R"("signalCounts":{},"updatedAt":"0001-01-01T00:00:00Z"})");
}

TEST(ResultStoreTest, StatusTransitions) {
  // Fields left out of an Expect initializer default to false or empty, so the disabled cases
  // spell out only status and message.
  struct Expect {
    RuntimeStatus status;
    std::string message;
    bool has_result = false;
    bool stale = false;
    bool needs_run = false;
    bool ready = false;
    std::string active;
    std::string result;
    std::string last_error;
  };
  struct Case {
    const char* name;
    // Brings the store into the state under test; returns the acceptance of
    // the last operation when it has one.
    std::function<std::optional<bool>(ResultStore&)> act;
    // nullopt when the act has no acceptance to report. It is compared with the act's return, so
    // an operation accepted or refused against expectation fails the case.
    std::optional<bool> accepted;
    Expect want;
  };
  // Moves off the initial disabled state; most cases start here, because a disabled store refuses
  // StartRun.
  auto idle = [](ResultStore& s) { s.SetRuntimeStatus(RuntimeStatus::kIdle, kMessageNotRunYet); };
  // Leaves the store ready with run-1's one-violation result, completed at 110 and not stale.
  auto ready_with_result = [idle](ResultStore& s) {
    idle(s);
    s.StartRun("run-1", At(100));
    s.CompleteRun("run-1", OneViolation(), {}, At(110));
  };
  const std::vector<Case> cases = {
      {"set idle",
       [&](ResultStore& s) {
         idle(s);
         return std::nullopt;
       },
       std::nullopt,
       {RuntimeStatus::kIdle, "Validation has not been run yet", false, false, true}},
      {"start refused while disabled",
       [](ResultStore& s) { return std::optional<bool>(s.StartRun("run-1", At(100)).active_run_id == "run-1"); },
       false,
       {RuntimeStatus::kDisabled, "Validator unavailable"}},
      {"start",
       [&](ResultStore& s) {
         idle(s);
         return std::optional<bool>(s.StartRun("run-1", At(100)).active_run_id == "run-1");
       },
       true,
       {RuntimeStatus::kRunning, "Validation running", false, false, false, false, "run-1"}},
      {"second start joins the first",
       [&](ResultStore& s) {
         idle(s);
         s.StartRun("run-1", At(100));
         // The refused second start reports run-1 and its start time 100, not run-2 and 101; this
         // is how a caller learns it joined the run already going.
         Summary second = s.StartRun("run-2", At(101));
         return std::optional<bool>(second.active_run_id == "run-1" && second.last_run_started_at == At(100));
       },
       true,
       {RuntimeStatus::kRunning, "Validation running", false, false, false, false, "run-1"}},
      {"complete",
       [&](ResultStore& s) {
         idle(s);
         s.StartRun("run-1", At(100));
         return std::optional<bool>(s.CompleteRun("run-1", OneViolation(), {}, At(110)));
       },
       true,
       {RuntimeStatus::kReady, "Validation complete", true, false, false, true, "", "run-1"}},
      {"complete of another run refused",
       [&](ResultStore& s) {
         idle(s);
         s.StartRun("run-1", At(100));
         return std::optional<bool>(s.CompleteRun("run-9", OneViolation(), {}, At(110)));
       },
       false,
       {RuntimeStatus::kRunning, "Validation running", false, false, false, false, "run-1"}},
      {"complete with nothing active refused",
       [&](ResultStore& s) {
         idle(s);
         return std::optional<bool>(s.CompleteRun("", {}, {}, At(110)));
       },
       false,
       {RuntimeStatus::kIdle, "Validation has not been run yet", false, false, true}},
      {"telemetry during the run makes the result stale",
       [&](ResultStore& s) {
         idle(s);
         s.StartRun("run-1", At(100));
         // Telemetry at 105 is after the start at 100, so the completion is stale, ready is false
         // and a run is needed.
         s.MarkTelemetryChanged(At(105));
         return std::optional<bool>(s.CompleteRun("run-1", OneViolation(), {}, At(110)));
       },
       true,
       {RuntimeStatus::kReady, "Validation complete, but new telemetry has arrived", true, true, true, false, "",
        "run-1"}},
      {"telemetry before the run keeps the result fresh",
       [&](ResultStore& s) {
         idle(s);
         // Telemetry at 90 precedes the start at 100, so the later result stays fresh.
         s.MarkTelemetryChanged(At(90));
         s.StartRun("run-1", At(100));
         return std::optional<bool>(s.CompleteRun("run-1", OneViolation(), {}, At(110)));
       },
       true,
       {RuntimeStatus::kReady, "Validation complete", true, false, false, true, "", "run-1"}},
      {"fail without a result",
       [&](ResultStore& s) {
         idle(s);
         s.StartRun("run-1", At(100));
         return std::optional<bool>(s.FailRun("run-1", "boom", At(110)));
       },
       true,
       {RuntimeStatus::kError, "boom", false, false, true, false, "", "", "boom"}},
      {"fail keeps the old result, stale",
       [&](ResultStore& s) {
         ready_with_result(s);
         s.StartRun("run-2", At(120));
         // Failing run-2 keeps run-1 as result_run_id and marks that result stale.
         return std::optional<bool>(s.FailRun("run-2", "boom", At(130)));
       },
       true,
       {RuntimeStatus::kError, "boom", true, true, true, false, "", "run-1", "boom"}},
      {"fail of another run refused",
       [&](ResultStore& s) {
         idle(s);
         s.StartRun("run-1", At(100));
         return std::optional<bool>(s.FailRun("run-2", "boom", At(110)));
       },
       false,
       {RuntimeStatus::kRunning, "Validation running", false, false, false, false, "run-1"}},
      {"new run keeps the retained result",
       [&](ResultStore& s) {
         ready_with_result(s);
         return std::optional<bool>(s.StartRun("run-2", At(120)).active_run_id == "run-2");
       },
       true,
       {RuntimeStatus::kRunning, "Validation running", true, false, false, false, "run-2", "run-1"}},
      {"start after a failure clears the error",
       [&](ResultStore& s) {
         idle(s);
         s.StartRun("run-1", At(100));
         s.FailRun("run-1", "boom", At(110));
         // The new start clears last_error, even though the status had been error.
         return std::optional<bool>(s.StartRun("run-2", At(120)).active_run_id == "run-2");
       },
       true,
       {RuntimeStatus::kRunning, "Validation running", false, false, false, false, "run-2"}},
      {"telemetry without a result",
       [&](ResultStore& s) {
         idle(s);
         s.MarkTelemetryChanged(At(50));
         return std::nullopt;
       },
       std::nullopt,
       {RuntimeStatus::kIdle, "Validation has not been run yet", false, false, true}},
      {"telemetry after a result",
       [&](ResultStore& s) {
         ready_with_result(s);
         // Ready with a result, so the message switches to the new-telemetry text and needs_run
         // turns true.
         s.MarkTelemetryChanged(At(150));
         return std::nullopt;
       },
       std::nullopt,
       {RuntimeStatus::kReady, "New telemetry since last validation", true, true, true, false, "", "run-1"}},
      {"completion refused after clear",
       [&](ResultStore& s) {
         idle(s);
         s.StartRun("run-1", At(100));
         // Clear empties the active run id, so the completion of run-1 that follows is refused and
         // the store stays idle without a result.
         s.Clear();
         return std::optional<bool>(s.CompleteRun("run-1", OneViolation(), {}, At(110)));
       },
       false,
       {RuntimeStatus::kIdle, "Validation has not been run yet", false, false, true}},
      {"failure refused after clear",
       [&](ResultStore& s) {
         ready_with_result(s);
         s.StartRun("run-2", At(120));
         s.Clear();
         return std::optional<bool>(s.FailRun("run-2", "boom", At(130)));
       },
       false,
       {RuntimeStatus::kIdle, "Validation has not been run yet", false, false, true}},
      {"clear while disabled",
       [](ResultStore& s) {
         s.Clear();
         return std::nullopt;
       },
       std::nullopt,
       {RuntimeStatus::kDisabled, "Validator unavailable"}},
      {"disabling drops the result",
       [&](ResultStore& s) {
         ready_with_result(s);
         // Disabling drops the result, so has_result is false and total_entities falls back to
         // zero.
         s.SetRuntimeStatus(RuntimeStatus::kDisabled, "Weaver runtime not found beside kelvra or on PATH");
         return std::nullopt;
       },
       std::nullopt,
       {RuntimeStatus::kDisabled, "Weaver runtime not found beside kelvra or on PATH"}},
      {"other statuses keep the result",
       [&](ResultStore& s) {
         ready_with_result(s);
         // Only kDisabled clears the result; idle keeps run-1's result and, because the status is
         // idle, needs a run.
         s.SetRuntimeStatus(RuntimeStatus::kIdle, "again");
         return std::nullopt;
       },
       std::nullopt,
       {RuntimeStatus::kIdle, "again", true, false, true, false, "", "run-1"}},
  };
  // A fresh store for each case keeps the cases independent of one another.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResultStore store(TestClock());
    EXPECT_EQ(c.act(store), c.accepted);
    const Summary s = store.Summary();
    EXPECT_EQ(s.status, c.want.status);
    EXPECT_EQ(s.message, c.want.message);
    EXPECT_EQ(s.enabled, c.want.status != RuntimeStatus::kDisabled);
    EXPECT_EQ(s.has_result, c.want.has_result);
    EXPECT_EQ(s.stale, c.want.stale);
    EXPECT_EQ(s.needs_run, c.want.needs_run);
    EXPECT_EQ(s.ready, c.want.ready);
    EXPECT_EQ(s.active_run_id, c.want.active);
    EXPECT_EQ(s.result_run_id, c.want.result);
    EXPECT_EQ(s.last_error, c.want.last_error);
    // Every result in these cases is OneViolation's single entity, so totals are 1 or 0.
    EXPECT_EQ(s.total_entities, c.want.has_result ? 1 : 0);
  }
}

TEST(ResultStoreTest, RunTimesAndClearing) {
  auto clock = TestClock();
  ResultStore store(clock);
  store.SetRuntimeStatus(RuntimeStatus::kIdle, kMessageNotRunYet);
  // SetRuntimeStatus stamps updated_at from the clock, which is still at At(0).
  EXPECT_EQ(store.Summary().updated_at, At(0));
  store.StartRun("run-1", At(100));
  store.MarkTelemetryChanged(At(105));
  store.CompleteRun("run-1", OneViolation(), {}, At(110));
  Summary s = store.Summary();
  EXPECT_EQ(s.last_run_started_at, At(100));
  EXPECT_EQ(s.last_run_completed_at, At(110));
  EXPECT_EQ(s.last_telemetry_at, At(105));
  // updated_at follows the completion time passed in, not the clock.
  EXPECT_EQ(s.updated_at, At(110));

  // Clear takes its time from the clock, so advancing it moves updated_at from At(0) to At(500).
  clock->Advance(std::chrono::seconds(500));
  store.Clear();
  s = store.Summary();
  EXPECT_TRUE(s.last_run_started_at.IsZero());
  EXPECT_TRUE(s.last_run_completed_at.IsZero());
  EXPECT_TRUE(s.last_telemetry_at.IsZero());
  EXPECT_EQ(s.updated_at, At(500));
  EXPECT_TRUE(store.QueryFindings({}).empty());
}

TEST(ResultStoreTest, SummaryCountsFromEntitiesAndFromStatistics) {
  // Four findings over three entities: span:a holds two, and "odd" is a severity outside the
  // seeded three.
  std::vector<Finding> findings = {
      MakeFinding("span:a", "span", "r1", "violation", "m", At(1)),
      MakeFinding("span:a", "span", "r2", "information", "m", At(1)),
      MakeFinding("metric:b", "metric", "r3", "improvement", "m", At(2)),
      MakeFinding("log:c", "log", "r4", "odd", "m", At(3)),
  };
  EntityTable entities = EntitiesOf(findings);
  // An entity with no findings and an empty highest severity still counts toward the entity total
  // and its signal type.
  entities["resource:d"] = Entity{"resource:d", "", SignalRef{"resource"}, {}, At(4)};

  ResultStore store(TestClock());
  store.SetRuntimeStatus(RuntimeStatus::kIdle, "");
  store.StartRun("run-1", At(100));
  store.CompleteRun("run-1", entities, {}, At(110));
  Summary s = store.Summary();
  // Counted locally: four entities (span:a, metric:b, log:c, resource:d) and four findings,
  // because empty statistics fall back to the entity table.
  EXPECT_EQ(s.total_entities, 4);
  EXPECT_EQ(s.total_advisories, 4);
  EXPECT_EQ(s.no_advice_count, 0);
  EXPECT_EQ(s.severity_counts, (CountMap{{"improvement", 1}, {"information", 1}, {"odd", 1}, {"violation", 1}}));
  // The "log:c" entity's highest severity is empty (its only finding ranks 0).
  EXPECT_EQ(s.highest_severity_counts, (CountMap{{"improvement", 1}, {"information", 0}, {"violation", 1}}));
  EXPECT_EQ(s.signal_counts, (CountMap{{"log", 1}, {"metric", 1}, {"resource", 1}, {"span", 1}}));

  WeaverStats stats;
  // "extra" is a key the entities never produced, so it is added, while counted keys absent from
  // the statistics, such as "odd", are kept.
  stats.advice_level_counts = {{"violation", 7}, {"extra", 2}};
  stats.highest_advice_level_counts = {{"information", 9}};
  stats.total_entities_by_type = {{"span", 12}};
  stats.total_entities = 20;
  stats.total_advisories = 30;
  stats.no_advice_count = 5;
  store.StartRun("run-2", At(120));
  store.CompleteRun("run-2", entities, stats, At(130));
  s = store.Summary();
  // Positive statistic totals replace the locally counted 4 and 4.
  EXPECT_EQ(s.total_entities, 20);
  EXPECT_EQ(s.total_advisories, 30);
  EXPECT_EQ(s.no_advice_count, 5);
  // Statistics overwrite matching keys and keep the counted others.
  EXPECT_EQ(s.severity_counts,
            (CountMap{{"extra", 2}, {"improvement", 1}, {"information", 1}, {"odd", 1}, {"violation", 7}}));
  EXPECT_EQ(s.highest_severity_counts, (CountMap{{"improvement", 1}, {"information", 9}, {"violation", 1}}));
  // Entities by type replace the counted signal types entirely.
  EXPECT_EQ(s.signal_counts, (CountMap{{"span", 12}}));
}

// One completed run with six findings over five entities. span:0 carries two rules, so the
// ordering by rule within one entity can be seen.
class ValidationQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Finding a = MakeFinding("span:1", "span", "rule.a", "violation", "m", At(5));
    a.signal.service_name = "Checkout";
    a.signal.trace_id = "abc";
    a.signal.span_id = "def";
    Finding b = MakeFinding("metric:1", "metric", "rule.b", "improvement", "m", At(4));
    b.signal.metric_name = "http.server.duration";
    Finding c = MakeFinding("log:1", "log", "rule.c", "information", "m", At(3));
    c.signal.log_body = "user logged in from the web";
    Finding d = MakeFinding("log:2", "log", "rule.d", "violation", "m", At(5));
    Finding e = MakeFinding("span:0", "span", "rule.e", "violation", "m", At(5));
    Finding e2 = MakeFinding("span:0", "span", "rule.a", "violation", "m", At(5));
    store_.SetRuntimeStatus(RuntimeStatus::kIdle, "");
    store_.StartRun("run-1", At(100));
    store_.CompleteRun("run-1", EntitiesOf({a, b, c, d, e, e2}), {}, At(110));
  }

  std::vector<std::string> Keys(const Query& q) {
    std::vector<std::string> out;
    for (const Finding& f : store_.QueryFindings(q)) out.push_back(f.entity_key + "/" + f.rule_id);
    return out;
  }

  ResultStore store_{TestClock()};
};

TEST_F(ValidationQueryTest, SortedNewestFirstThenEntityKeyThenRule) {
  // The three findings at time 5 come first, ordered by entity key and then rule; the rest follow
  // by falling time, 4 then 3.
  EXPECT_EQ(Keys({}), (std::vector<std::string>{"log:2/rule.d", "span:0/rule.a", "span:0/rule.e", "span:1/rule.a",
                                                "metric:1/rule.b", "log:1/rule.c"}));
}

TEST_F(ValidationQueryTest, Filters) {
  struct Case {
    Query query;
    std::vector<std::string> want;
  };
  // Service, signal type, severity, rule and metric name match without regard to case, and the log
  // body matches a case-insensitive substring. The trace id is compared exactly, so "ABC" finds
  // nothing. The combined case shows the limit applied after sorting: of the three span
  // violations, the first two by key remain.
  const std::vector<Case> cases = {
      {{.service_name = "checkout"}, {"span:1/rule.a"}},
      {{.signal_type = "METRIC"}, {"metric:1/rule.b"}},
      {{.severity = "Information"}, {"log:1/rule.c"}},
      {{.rule_id = "RULE.A"}, {"span:0/rule.a", "span:1/rule.a"}},
      {{.trace_id = "abc"}, {"span:1/rule.a"}},
      {{.trace_id = "ABC"}, {}},
      {{.span_id = "def"}, {"span:1/rule.a"}},
      {{.metric_name = "HTTP.server.duration"}, {"metric:1/rule.b"}},
      {{.log_body = "LOGGED IN"}, {"log:1/rule.c"}},
      {{.signal_type = "span", .severity = "violation", .limit = 2}, {"span:0/rule.a", "span:0/rule.e"}},
      {{.service_name = "nobody"}, {}},
  };
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(Keys(cases[i].query), cases[i].want) << "case " << i;
}

TEST(ResultStoreTest, LimitAppliesBeforeIssuesAreBuilt) {
  std::vector<Finding> findings;
  for (int i = 0; i < 5; ++i) {
    // Finding i is stamped At(i), so the newest two are span:3 and span:4.
    Finding f = MakeFinding("span:" + std::to_string(i), "span", "rule", "violation", "m", At(i));
    f.signal.span_name = "op" + std::to_string(i);
    findings.push_back(f);
  }
  ResultStore store(TestClock());
  store.SetRuntimeStatus(RuntimeStatus::kIdle, "");
  store.StartRun("run-1", At(100));
  store.CompleteRun("run-1", EntitiesOf(findings), {}, At(110));

  Query q;
  q.limit = 2;
  // A limit of 2 keeps the two newest findings before grouping, so only op3 and op4 become issues.
  // The labels are sorted because issue order is not under test.
  std::vector<Issue> issues = store.QueryIssues(q);
  ASSERT_EQ(issues.size(), 2u);
  std::vector<std::string> labels = {issues[0].target_label, issues[1].target_label};
  std::sort(labels.begin(), labels.end());
  EXPECT_EQ(labels, (std::vector<std::string>{"op3", "op4"}));

  Snapshot snap = store.Snapshot(2);
  ASSERT_EQ(snap.findings.size(), 2u);
  // Newest first: span:4, at At(4), leads.
  EXPECT_EQ(snap.findings[0].entity_key, "span:4");
  EXPECT_EQ(snap.issues.size(), 2u);
  // The summary is not limited and still counts all five entities.
  EXPECT_EQ(snap.summary.total_entities, 5);
  // A limit of 0 returns every finding.
  EXPECT_EQ(store.Snapshot(0).findings.size(), 5u);
}

TEST(ResultStoreTest, SubscribersHearChangesButNotRefusals) {
  ResultStore store(TestClock());
  auto a = store.Subscribe();
  auto b = store.Subscribe();
  // Subscription ids start at 0 and increase. After an unsubscribe the next id is still 2, so ids
  // are not reused.
  EXPECT_EQ(a.id, 0);
  EXPECT_EQ(b.id, 1);

  const std::optional<SignalQueue::Signal> heard("validation");
  // Refusals return before notifying, so nothing is queued.
  store.StartRun("run-1", At(1));  // refused: disabled
  EXPECT_EQ(a.queue->TryPop(), std::nullopt);
  store.SetRuntimeStatus(RuntimeStatus::kIdle, "");
  EXPECT_EQ(a.queue->TryPop(), heard);
  store.StartRun("run-1", At(1));
  EXPECT_EQ(a.queue->TryPop(), heard);
  store.StartRun("run-2", At(2));             // refused: run-1 active
  store.CompleteRun("run-9", {}, {}, At(3));  // refused
  EXPECT_EQ(a.queue->TryPop(), std::nullopt);

  // A subscriber that does not read never blocks the store: its waiting
  // signal stands for all the changes since.
  for (int i = 0; i < 20; ++i) store.MarkTelemetryChanged(At(10 + i));
  // b never read, yet after twenty changes its queue holds one signal, not twenty.
  EXPECT_EQ(b.queue->size(), 1u);

  store.Unsubscribe(a.id);
  store.Unsubscribe(a.id);  // unknown now: nothing happens
  EXPECT_TRUE(a.queue->closed());
  EXPECT_FALSE(b.queue->closed());
  EXPECT_EQ(store.Subscribe().id, 2);
}

}  // namespace
}  // namespace kelvra::validator
