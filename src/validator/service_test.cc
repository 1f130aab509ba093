/*
 * Tests of Service over a real ResultStore, a FakeRunner and a FakeWaitClock whose sleep hook
 * advances the runner one tick. The number of polls a wait makes therefore equals the ticks the
 * runner needs, and sleeps() and slept() measure the wait in fake time. The cases cover the
 * freshness policies, the stale message, joining an active run, each way a wait can end, a missing
 * runner or checker, and lookups by run id.
 */
#include "validator/service.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "json/writer.h"
#include "validator/test_fakes.h"

namespace kelvra::validator {
namespace {

using namespace std::chrono_literals;
using testing::At;
using testing::EntitiesOf;
using testing::FakeRunner;
using testing::FakeWaitClock;
using testing::MakeFinding;
using Outcome = FakeRunner::Outcome;

// The two findings differ in severity and rule, so a query on severity "violation" or on rule
// "unit.wrong" keeps exactly one finding and one issue.
EntityTable SampleEntities() {
  Finding a = MakeFinding("span:a", "span", "attr.missing", "violation", "missing", At(150));
  a.signal.span_name = "GET /";
  Finding b = MakeFinding("metric:b", "metric", "unit.wrong", "improvement", "unit", At(140));
  b.signal.metric_name = "queue.depth";
  return EntitiesOf({a, b});
}

// A service over a fresh store, a fake runner and a fake clock whose every
// poll is one tick of the runner.
struct Fixture {
  // `ticks` is how many runner ticks pass before the outcome takes effect; with_runner false hands
  // the service a null runner, so every run it asks for is refused.
  explicit Fixture(Outcome outcome, int ticks = 1, bool with_runner = true)
      : store(std::make_shared<ResultStore>(std::make_shared<FakeClock>(At(0)))),
        runner(std::make_shared<FakeRunner>(store, outcome, ticks, SampleEntities())),
        clock(std::make_shared<FakeWaitClock>()),
        service(store, with_runner ? runner : nullptr, clock) {
    // Starts idle; the no-runner refusals report this status in their summary.
    store->SetRuntimeStatus(RuntimeStatus::kIdle, kMessageNotRunYet);
    // The lambda holds its own shared_ptr copy of the runner. Several WaitErrors cases replace
    // this hook, and in those the runner never ticks.
    clock->set_on_sleep([r = runner] { r->Tick(); });
  }

  // Leaves a retained result of run `id`, optionally stale.
  void Retain(const std::string& id, bool stale) {
    // The run starts at 100 and completes at 110. Marking telemetry changed at 120, after
    // completion, is what makes the retained result stale.
    store->StartRun(id, At(100));
    store->CompleteRun(id, SampleEntities(), {}, At(110));
    if (stale) store->MarkTelemetryChanged(At(120));
  }

  std::shared_ptr<ResultStore> store;
  std::shared_ptr<FakeRunner> runner;
  std::shared_ptr<FakeWaitClock> clock;
  Service service;
};

// Serializes through WriteAnalysis so a test can check the JSON key order, with analysisBasis
// written first.
std::string Json(const Analysis& a) {
  std::string out;
  json::Writer w(out);
  WriteAnalysis(w, a);
  return out;
}

// Three ticks take three polls of 250 ms, which is 750 ms of fake sleep; run-1 is the first run
// the fake runner starts.
TEST(ValidationServiceTest, AutoWithoutResultRunsAndWaits) {
  Fixture fx(Outcome::kComplete, 3);
  auto a = fx.service.Analyze(Context(), Freshness::kAuto, 90s, {});
  ASSERT_TRUE(a.ok()) << a.error().Message();
  EXPECT_EQ(a->basis, AnalysisBasis::kFreshRun);
  EXPECT_EQ(a->message, "");
  EXPECT_EQ(a->summary.result_run_id, "run-1");
  EXPECT_EQ(a->findings.size(), 2u);
  EXPECT_EQ(a->issues.size(), 2u);
  EXPECT_EQ(fx.clock->sleeps(), 3);
  EXPECT_EQ(fx.clock->slept(), 750ms);
  // rfind with position 0 is a starts-with check on the serialized analysis.
  EXPECT_EQ(Json(*a).rfind(R"({"analysisBasis":"fresh_run","summary":{)", 0), 0u) << Json(*a);
}

// Each case retains run-7 and expects no run to be requested: auto and latest_ok both answer from
// the retained result, and staleness changes only the basis and the message.
TEST(ValidationServiceTest, RetainedResultPolicies) {
  struct Case {
    const char* name;
    Freshness freshness;
    bool stale;
    AnalysisBasis basis;
    std::string message;
  };
  // The stale message names the retained run and its completion time in UTC whole seconds.
  const std::string stale_message =
      "Validation analysis is based on run run-7 completed at 2023-11-14T22:15:10Z. "
      "New telemetry has arrived since then.";
  const Case cases[] = {
      {"auto, fresh", Freshness::kAuto, false, AnalysisBasis::kLatestFreshResult, ""},
      {"auto, stale", Freshness::kAuto, true, AnalysisBasis::kStaleResult, stale_message},
      {"latest_ok, fresh", Freshness::kLatestOk, false, AnalysisBasis::kLatestFreshResult, ""},
      {"latest_ok, stale", Freshness::kLatestOk, true, AnalysisBasis::kStaleResult, stale_message},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fx(Outcome::kComplete);
    fx.Retain("run-7", c.stale);
    // This severity filter keeps only the "span:a" finding and its issue.
    Query q;
    q.severity = "violation";
    auto a = fx.service.Analyze(Context(), c.freshness, 90s, q);
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a->basis, c.basis);
    EXPECT_EQ(a->message, c.message);
    EXPECT_EQ(a->findings.size(), 1u);
    EXPECT_EQ(a->issues.size(), 1u);
    EXPECT_EQ(fx.runner->runs_requested(), 0);
  }
}

// Without a run id or completion time the message falls back to generic wording. With both, the
// trailing 999999999 nanoseconds are dropped rather than rounded up to the next second.
TEST(ValidationServiceTest, AnalysisMessageWithoutRunIdOrTime) {
  Summary s;
  s.stale = true;
  EXPECT_EQ(AnalysisMessage(AnalysisBasis::kStaleResult, s),
            "Validation analysis is based on latest retained run. New telemetry has arrived since then.");
  s.result_run_id = "run-2";
  s.last_run_completed_at = Timestamp::FromUnixNanos(1'700'000'000'999'999'999);
  EXPECT_EQ(AnalysisMessage(AnalysisBasis::kStaleResult, s),
            "Validation analysis is based on run run-2 completed at 2023-11-14T22:13:20Z. "
            "New telemetry has arrived since then.");
  // A non-stale basis yields an empty message even when the run id and time are set.
  EXPECT_EQ(AnalysisMessage(AnalysisBasis::kLatestFreshResult, s), "");
}

// The runner is started directly first, so the Run inside Analyze joins run-1. That gives two
// requests but one run, and the retained run-0 is ignored under fresh_required.
TEST(ValidationServiceTest, FreshRequiredJoinsTheActiveRun) {
  Fixture fx(Outcome::kComplete, 2);
  fx.Retain("run-0", false);
  Summary started = fx.runner->Run(Context());
  ASSERT_EQ(started.active_run_id, "run-1");
  auto a = fx.service.Analyze(Context(), Freshness::kFreshRequired, 90s, {});
  ASSERT_TRUE(a.ok()) << a.error().Message();
  EXPECT_EQ(a->basis, AnalysisBasis::kFreshRun);
  EXPECT_EQ(a->summary.result_run_id, "run-1");
  EXPECT_EQ(fx.runner->runs_requested(), 2);
}

// With zero ticks the fake runner completes inside Run, so the summary already carries the result
// and the service never sleeps.
TEST(ValidationServiceTest, RunFinishedBeforeRunReturned) {
  Fixture fx(Outcome::kComplete, 0);
  auto a = fx.service.Refresh(Context(), 90s, {});
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->basis, AnalysisBasis::kFreshRun);
  EXPECT_EQ(a->summary.result_run_id, "run-1");
  EXPECT_EQ(a->findings.size(), 2u);
  EXPECT_EQ(fx.clock->sleeps(), 0);
}

TEST(ValidationServiceTest, WaitErrors) {
  {
    // The run fails after two ticks; the message carries the run id and the runner's cause, and
    // the summary shows the store's error status.
    Fixture fx(Outcome::kFail, 2);
    auto a = fx.service.Refresh(Context(), 90s, {});
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error().kind, ServiceErrorKind::kRunFailed);
    EXPECT_EQ(a.error().Message(), "validation run \"run-1\" failed: checker crashed");
    EXPECT_EQ(a.error().summary.status, RuntimeStatus::kError);
  }
  {
    // A run that never ends under a 5 s limit sleeps exactly 5 s, which is 20 polls of 250 ms.
    Fixture fx(Outcome::kKeepRunning);
    auto a = fx.service.Analyze(Context(), Freshness::kAuto, 5s, {});
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error().kind, ServiceErrorKind::kRunTimeout);
    EXPECT_EQ(a.error().Message(), "validation run \"run-1\" did not complete before timeout");
    EXPECT_EQ(a.error().summary.active_run_id, "run-1");
    EXPECT_EQ(fx.clock->slept(), 5s);
    // The run goes on and can finish in the store after the wait gave up.
    EXPECT_TRUE(fx.store->CompleteRun("run-1", SampleEntities(), {}, At(300)));
    auto later = fx.service.Analyze(Context(), Freshness::kLatestOk, 5s, {});
    ASSERT_TRUE(later.ok());
    EXPECT_EQ(later->summary.result_run_id, "run-1");
  }
  {
    // A caller that goes away ends the wait at the next poll.
    Fixture fx(Outcome::kKeepRunning);
    int asked = 0;
    // The context reports cancellation from its third query onward, so the wait sleeps twice. A
    // cancelled caller is reported as kRunTimeout.
    Context gone([&asked] { return ++asked > 2; });
    auto a = fx.service.Refresh(gone, 90s, {});
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error().kind, ServiceErrorKind::kRunTimeout);
    EXPECT_EQ(fx.clock->sleeps(), 2);
  }
  {
    // Another run took over while this one was awaited.
    Fixture fx(Outcome::kKeepRunning);
    // On the first poll, and only while run-1 is active, the hook clears the store and starts
    // run-5 in its place.
    fx.clock->set_on_sleep([store = fx.store] {
      if (store->Summary().active_run_id == "run-1") {
        store->Clear();
        store->StartRun("run-5", At(400));
      }
    });
    auto a = fx.service.Refresh(Context(), 90s, {});
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error().kind, ServiceErrorKind::kRunNotRetained);
    EXPECT_EQ(a.error().Message(),
              "validation run \"run-1\" completed, but a newer run \"run-5\" replaced it before results were fetched");
  }
  {
    // A store cleared meanwhile cancelled the run: the wait ends at the next
    // poll instead of at the limit.
    Fixture fx(Outcome::kKeepRunning);
    // Clearing leaves no active run and an idle store, so the wait ends after one poll instead of
    // the 40 polls that 10 s allows.
    fx.clock->set_on_sleep([store = fx.store] { store->Clear(); });
    auto a = fx.service.Refresh(Context(), 10s, {});
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error().kind, ServiceErrorKind::kRunNotRetained);
    EXPECT_EQ(a.error().Message(), "validation run \"run-1\" was cancelled or replaced before it completed");
    EXPECT_EQ(a.error().summary.status, RuntimeStatus::kIdle);
    EXPECT_EQ(fx.clock->sleeps(), 1);
  }
  {
    // A newer run started and finished between two polls.
    Fixture fx(Outcome::kKeepRunning);
    // Even though run-6 completed, its result belongs to another run, so the wait for run-1 still
    // ends as not retained.
    fx.clock->set_on_sleep([store = fx.store] {
      if (store->Summary().active_run_id != "run-1") return;
      store->Clear();
      store->StartRun("run-6", At(400));
      store->CompleteRun("run-6", SampleEntities(), {}, At(401));
    });
    auto a = fx.service.Refresh(Context(), 10s, {});
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error().kind, ServiceErrorKind::kRunNotRetained);
    EXPECT_EQ(fx.clock->sleeps(), 1);
  }
}

// Without a runner every path that needs a run reports runner_unavailable. latest_ok never runs,
// so it is refused as no_retained_result instead.
TEST(ValidationServiceTest, WithoutRunnerOrChecker) {
  Fixture no_runner(Outcome::kComplete, 1, /*with_runner=*/false);
  const std::string unavailable = "validation runner unavailable";
  auto run = no_runner.service.Run(Context());
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().kind, ServiceErrorKind::kRunnerUnavailable);
  EXPECT_EQ(run.error().Message(), unavailable);
  EXPECT_EQ(run.error().summary.status, RuntimeStatus::kIdle);
  EXPECT_EQ(no_runner.service.Refresh(Context(), 5s, {}).error().Message(), unavailable);
  EXPECT_EQ(no_runner.service.Analyze(Context(), Freshness::kAuto, 5s, {}).error().Message(), unavailable);
  EXPECT_EQ(no_runner.service.Analyze(Context(), Freshness::kFreshRequired, 5s, {}).error().Message(), unavailable);
  auto latest_ok = no_runner.service.Analyze(Context(), Freshness::kLatestOk, 5s, {});
  EXPECT_EQ(latest_ok.error().kind, ServiceErrorKind::kNoRetainedResult);
  EXPECT_EQ(latest_ok.error().Message(), "validation has not been run yet and no retained result is available");

  // kCheckerMissing makes the runner return neither a run nor a result, which yields
  // no_analysis_available with the store's disabled status in the summary.
  Fixture missing(Outcome::kCheckerMissing);
  missing.store->SetRuntimeStatus(RuntimeStatus::kDisabled, kMessageUnavailable);
  auto refresh = missing.service.Refresh(Context(), 5s, {});
  ASSERT_FALSE(refresh.ok());
  EXPECT_EQ(refresh.error().kind, ServiceErrorKind::kNoAnalysisAvailable);
  EXPECT_EQ(refresh.error().Message(), "validation did not produce analysis");
  EXPECT_EQ(refresh.error().summary.status, RuntimeStatus::kDisabled);

  // A disabled store is set idle first so that the runner looks again.
  Fixture found(Outcome::kComplete);
  found.store->SetRuntimeStatus(RuntimeStatus::kDisabled, kMessageUnavailable);
  EXPECT_TRUE(found.service.Refresh(Context(), 5s, {}).ok());
}

// With an empty store, both an empty run id and an unknown one refuse as no_retained_result rather
// than run_not_retained, but the requested id is still recorded.
TEST(ValidationServiceTest, RunLatestAndFindings) {
  Fixture fx(Outcome::kKeepRunning);
  EXPECT_EQ(fx.service.Latest({}).error().kind, ServiceErrorKind::kNoRetainedResult);
  EXPECT_EQ(fx.service.Findings("", {}).error().kind, ServiceErrorKind::kNoRetainedResult);
  auto unknown = fx.service.Findings("run-3", {});
  EXPECT_EQ(unknown.error().kind, ServiceErrorKind::kNoRetainedResult);
  EXPECT_EQ(unknown.error().requested_run_id, "run-3");

  fx.Retain("run-0", false);
  // run-1 keeps running, so a second Run joins it and returns the same id.
  auto run = fx.service.Run(Context());
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->active_run_id, "run-1");
  EXPECT_EQ(fx.service.Run(Context())->active_run_id, "run-1");  // joined, not restarted

  // Latest still names run-0, because run-1 has no result yet.
  auto latest = fx.service.Latest({.rule_id = "unit.wrong"});
  ASSERT_TRUE(latest.ok());
  EXPECT_EQ(latest->summary.result_run_id, "run-0");
  EXPECT_EQ(latest->findings.size(), 1u);
  EXPECT_EQ(latest->issues.size(), 1u);

  // An empty run id means the retained run-0 and both of its findings; limit 1 caps the named
  // lookup at one finding.
  EXPECT_EQ(fx.service.Findings("", {})->size(), 2u);
  EXPECT_EQ(fx.service.Findings("run-0", {.limit = 1})->size(), 1u);

  auto running = fx.service.Findings("run-1", {});
  EXPECT_EQ(running.error().kind, ServiceErrorKind::kRunStillRunning);
  EXPECT_EQ(running.error().Message(), "validation run \"run-1\" is still running");
  EXPECT_EQ(running.error().requested_run_id, "run-1");

  // An id that is neither active nor retained is not_retained, and available_result_id points the
  // client to run-0.
  auto gone = fx.service.Findings("run-00", {});
  EXPECT_EQ(gone.error().kind, ServiceErrorKind::kRunNotRetained);
  EXPECT_EQ(gone.error().Message(), "validation results for run \"run-00\" are not retained");
  EXPECT_EQ(gone.error().requested_run_id, "run-00");
  EXPECT_EQ(gone.error().available_result_id, "run-0");
}

// Matching is case-sensitive, and empty text falls back to kAuto.
TEST(ValidationServiceTest, FreshnessTexts) {
  EXPECT_EQ(FreshnessFromText("latest_ok"), Freshness::kLatestOk);
  EXPECT_EQ(FreshnessFromText("fresh_required"), Freshness::kFreshRequired);
  EXPECT_EQ(FreshnessFromText("LATEST_OK"), Freshness::kAuto);
  EXPECT_EQ(FreshnessFromText(""), Freshness::kAuto);
}

}  // namespace
}  // namespace kelvra::validator
