/*
 * Answers questions about validation results held in a ResultStore, and starts runs through a
 * Runner when a fresh answer is needed. Analyze and Refresh choose between the retained result and
 * a new run according to Freshness; RunAnalysis starts or joins a run and WaitForRun polls the
 * store summary until that run's result appears, it fails, it is replaced or cancelled, or the
 * deadline passes. All decisions are read from store summaries, so the service holds no run state
 * of its own. Time comes from a WaitClock, so waits can be driven by a clock other than the
 * system's. Every error carries the summary seen when it arose.
 */
#include "validator/service.h"

#include <algorithm>
#include <thread>

#include "base/strings.h"
#include "validator/issues.h"
#include "validator/types_json.h"

namespace kelvra::validator {
namespace {

// The default clock is steady_clock, so deadlines are not moved by changes to wall-clock time.
class SystemWaitClock final : public WaitClock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  void Sleep(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
};

// Callers leave the requested, available and cause strings empty when they do not apply.
ServiceError MakeError(ServiceErrorKind kind, validator::Summary summary, std::string requested = {},
                       std::string available = {}, std::string cause = {}) {
  return ServiceError{kind, std::move(summary), std::move(requested), std::move(available), std::move(cause)};
}

// RFC 3339 in UTC with whole seconds: the fraction is cut off, not rounded.
std::string FormatWholeSeconds(Timestamp t) {
  constexpr int64_t kSecond = 1'000'000'000;
  int64_t nanos = t.UnixNanos();
  int64_t rem = nanos % kSecond;
  // The remainder must be made non-negative so that times before the epoch also go back to the
  // earlier second: for -1.5 s, rem is -0.5 s, becomes 0.5 s, and the result is -2 s.
  if (rem < 0) rem += kSecond;
  return FormatRfc3339(Timestamp::FromUnixNanos(nanos - rem));
}

}  // namespace

std::shared_ptr<WaitClock> WaitClock::System() {
  // A function-local static, so one shared clock is created on first use and every later call
  // returns that same instance.
  static const std::shared_ptr<WaitClock> clock = std::make_shared<SystemWaitClock>();
  return clock;
}

Freshness FreshnessFromText(std::string_view text) {
  // Any other text, including empty or misspelt values, falls through to kAuto.
  if (text == "fresh_required") return Freshness::kFreshRequired;
  if (text == "latest_ok") return Freshness::kLatestOk;
  return Freshness::kAuto;
}

std::string_view FreshnessText(Freshness freshness) {
  switch (freshness) {
    case Freshness::kFreshRequired: return "fresh_required";
    case Freshness::kLatestOk: return "latest_ok";
    case Freshness::kAuto: break;
  }
  return "auto";
}

std::string_view AnalysisBasisText(AnalysisBasis basis) {
  switch (basis) {
    case AnalysisBasis::kLatestFreshResult: return "latest_fresh_result";
    case AnalysisBasis::kStaleResult: return "stale_result";
    case AnalysisBasis::kFreshRun: break;
  }
  return "fresh_run";
}

void WriteAnalysis(json::Writer& out, const Analysis& a) {
  out.BeginObject();
  out.Field("analysisBasis", AnalysisBasisText(a.basis));
  out.FieldOmitEmpty("analysisMessage", a.message);
  out.Key("summary");
  WriteSummary(out, a.summary);
  out.Key("findings");
  WriteFindings(out, a.findings);
  out.Key("issues");
  WriteIssues(out, a.issues);
  out.EndObject();
}

std::string AnalysisMessage(AnalysisBasis basis, const validator::Summary& summary) {
  // Only a stale basis gets a message. For run-4 completed at 12:00:07.9 UTC, the text names run-4
  // and the time cut to 12:00:07; without an id, "latest retained run" stands in, and without a
  // completion time the sentence drops the time.
  if (basis != AnalysisBasis::kStaleResult) return {};
  const std::string run = summary.result_run_id.empty() ? "latest retained run" : summary.result_run_id;
  if (!summary.last_run_completed_at.IsZero()) {
    return StrFormat("Validation analysis is based on run %s completed at %s. New telemetry has arrived since then.",
                     run.c_str(), FormatWholeSeconds(summary.last_run_completed_at).c_str());
  }
  return StrFormat("Validation analysis is based on %s. New telemetry has arrived since then.", run.c_str());
}

Analysis AnalysisForSummary(const ResultStore& store, AnalysisBasis basis, validator::Summary summary,
                            const Query& query) {
  Analysis a;
  a.basis = basis;
  a.message = AnalysisMessage(basis, summary);
  a.summary = std::move(summary);
  // Findings and issues are read from the store at call time, not from the summary passed in.
  a.findings = store.QueryFindings(query);
  a.issues = BuildIssues(a.findings);
  return a;
}

Service::Service(std::shared_ptr<ResultStore> store, std::shared_ptr<Runner> runner, std::shared_ptr<WaitClock> clock)
    : store_(std::move(store)), runner_(std::move(runner)), clock_(std::move(clock)) {}

Summary Service::Summary() const { return store_->Summary(); }

ServiceResult<Summary> Service::Run(const Context& ctx) const {
  // Without a runner, the caller still gets the current summary inside the error.
  if (!runner_) return MakeError(ServiceErrorKind::kRunnerUnavailable, store_->Summary());
  return runner_->Run(ctx);
}

ServiceResult<Snapshot> Service::Latest(const Query& query) const {
  validator::Summary summary = store_->Summary();
  if (!summary.has_result) return MakeError(ServiceErrorKind::kNoRetainedResult, std::move(summary));
  validator::Snapshot snap;
  snap.findings = store_->QueryFindings(query);
  snap.issues = BuildIssues(snap.findings);
  snap.summary = std::move(summary);
  return snap;
}

// An empty id means whatever result is retained; a named id succeeds only when it is the retained
// result.
ServiceResult<std::vector<Finding>> Service::Findings(std::string_view run_id, const Query& query) const {
  validator::Summary summary = store_->Summary();
  if (run_id.empty()) {
    if (summary.has_result) return store_->QueryFindings(query);
    return MakeError(ServiceErrorKind::kNoRetainedResult, std::move(summary));
  }
  if (run_id == summary.result_run_id && summary.has_result) return store_->QueryFindings(query);
  std::string requested(run_id);
  // Checked after the retained match, so an id that is both the retained result and the active run
  // returns the retained findings.
  if (run_id == summary.active_run_id) {
    return MakeError(ServiceErrorKind::kRunStillRunning, std::move(summary), std::move(requested));
  }
  if (!summary.result_run_id.empty()) {
    std::string available = summary.result_run_id;
    return MakeError(ServiceErrorKind::kRunNotRetained, std::move(summary), std::move(requested), std::move(available));
  }
  return MakeError(ServiceErrorKind::kNoRetainedResult, std::move(summary), std::move(requested));
}

Analysis Service::RetainedAnalysis(const validator::Summary& summary, const Query& query) const {
  // The summary's stale flag alone decides the basis; the retained result is returned as is in
  // either case.
  const AnalysisBasis basis = summary.stale ? AnalysisBasis::kStaleResult : AnalysisBasis::kLatestFreshResult;
  return AnalysisForSummary(*store_, basis, summary, query);
}

ServiceResult<Analysis> Service::Analyze(const Context& ctx, Freshness freshness, std::chrono::nanoseconds time_limit,
                                         const Query& query) const {
  validator::Summary summary = store_->Summary();
  // kFreshRequired always runs, kLatestOk never runs, and kAuto runs only when nothing is
  // retained.
  switch (freshness) {
    case Freshness::kFreshRequired: return RunAnalysis(ctx, time_limit, query);
    case Freshness::kLatestOk:
      if (!summary.has_result) return MakeError(ServiceErrorKind::kNoRetainedResult, std::move(summary));
      return RetainedAnalysis(summary, query);
    case Freshness::kAuto: break;
  }
  if (!summary.has_result) return RunAnalysis(ctx, time_limit, query);
  return RetainedAnalysis(summary, query);
}

ServiceResult<Analysis> Service::Refresh(const Context& ctx, std::chrono::nanoseconds time_limit,
                                         const Query& query) const {
  return RunAnalysis(ctx, time_limit, query);
}

ServiceResult<Analysis> Service::RunAnalysis(const Context& ctx, std::chrono::nanoseconds time_limit,
                                             const Query& query) const {
  validator::Summary summary = store_->Summary();
  if (!runner_) return MakeError(ServiceErrorKind::kRunnerUnavailable, std::move(summary));
  // Lets the runner look for the checker again; it disables validation anew
  // when the checker is still missing.
  if (!summary.enabled) store_->SetRuntimeStatus(RuntimeStatus::kIdle, kMessageNotRunYet);

  // Run either starts or joins a run, reporting its id as active, or returns a summary with no
  // active run when nothing was started or the run already ended.
  validator::Summary started = runner_->Run(ctx);
  if (!started.active_run_id.empty()) {
    // The deadline is fixed once here, so all the polling counts against time_limit.
    auto waited = WaitForRun(ctx, started.active_run_id, clock_->Now() + time_limit, query);
    if (!waited.ok()) return waited.error();
    Analysis a;
    a.basis = AnalysisBasis::kFreshRun;
    a.summary = std::move(waited->summary);
    a.findings = std::move(waited->findings);
    a.issues = std::move(waited->issues);
    return a;
  }
  // The run finished before Run returned.
  if (started.has_result) return AnalysisForSummary(*store_, AnalysisBasis::kFreshRun, std::move(started), query);
  // Neither an active run nor a result, as when validation is disabled.
  return MakeError(ServiceErrorKind::kNoAnalysisAvailable, std::move(started));
}

ServiceResult<Snapshot> Service::WaitForRun(const Context& ctx, std::string_view run_id, WaitClock::TimePoint deadline,
                                            const Query& query) const {
  const std::string id(run_id);
  // The checks run in this order on each poll: a finished result for this id wins first, so a run
  // that completed is returned even if a later state is also visible.
  while (true) {
    validator::Summary s = store_->Summary();
    if (s.result_run_id == id && s.has_result) {
      validator::Snapshot snap;
      snap.findings = store_->QueryFindings(query);
      snap.issues = BuildIssues(snap.findings);
      snap.summary = std::move(s);
      return snap;
    }
    if (!s.active_run_id.empty() && s.active_run_id != id) {
      std::string cause =
          StrFormat("validation run %s completed, but a newer run %s replaced it before results were fetched",
                    Quote(id).c_str(), Quote(s.active_run_id).c_str());
      return MakeError(ServiceErrorKind::kRunNotRetained, std::move(s), {}, {}, std::move(cause));
    }
    // An error is only trusted once nothing is active, and the store's last_error becomes the
    // cause text.
    if (s.active_run_id.empty() && s.status == RuntimeStatus::kError) {
      std::string cause = StrFormat("validation run %s failed: %s", Quote(id).c_str(), s.last_error.c_str());
      return MakeError(ServiceErrorKind::kRunFailed, std::move(s), {}, {}, std::move(cause));
    }
    // Nothing running and no result of this run: the run was cancelled (the
    // store was cleared) or a newer run already finished; it will never
    // complete, so the wait ends now.
    if (s.active_run_id.empty() && s.result_run_id != id) {
      std::string cause =
          StrFormat("validation run %s was cancelled or replaced before it completed", Quote(id).c_str());
      return MakeError(ServiceErrorKind::kRunNotRetained, std::move(s), {}, {}, std::move(cause));
    }
    const WaitClock::TimePoint now = clock_->Now();
    // A cancelled context is reported as kRunTimeout too, with a fresh summary rather than the one
    // read at the top of this poll.
    if (ctx.Cancelled() || now >= deadline) {
      return MakeError(ServiceErrorKind::kRunTimeout, store_->Summary(), {}, {},
                       StrFormat("validation run %s did not complete before timeout", Quote(id).c_str()));
    }
    // The sleep is capped at the time left: with 30 ms remaining and a longer poll interval, it
    // sleeps 30 ms, and the next pass then fails on the deadline.
    clock_->Sleep(std::min<std::chrono::nanoseconds>(kPollInterval, deadline - now));
  }
}

}  // namespace kelvra::validator
