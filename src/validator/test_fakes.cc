/*
 * Implements the validation test fakes. FakeWaitClock advances only through Sleep and then runs
 * its hook, so a test can make each sleep of the waiting service drive FakeRunner::Tick.
 * FakeRunner starts numbered runs in the store and ends them through EndRun once enough ticks have
 * passed, or at once for zero ticks. MakeFinding, EntitiesOf and At build fixed findings, entity
 * tables and timestamps for those results.
 */
#include "validator/test_fakes.h"

namespace kelvra::validator::testing {

WaitClock::TimePoint FakeWaitClock::Now() const {
  std::lock_guard lock(mu_);
  return TimePoint(elapsed_);
}

void FakeWaitClock::Sleep(std::chrono::nanoseconds d) {
  // The hook is copied under the lock and called after the lock is released. A hook that calls
  // Now, slept or sleeps would otherwise block on this same non-recursive mutex.
  std::function<void()> hook;
  {
    std::lock_guard lock(mu_);
    elapsed_ += d;
    ++sleeps_;
    hook = on_sleep_;
  }
  if (hook) hook();
}

std::chrono::nanoseconds FakeWaitClock::slept() const {
  std::lock_guard lock(mu_);
  return elapsed_;
}

int FakeWaitClock::sleeps() const {
  std::lock_guard lock(mu_);
  return sleeps_;
}

FakeRunner::FakeRunner(std::shared_ptr<ResultStore> store, Outcome outcome, int ticks_before_end, EntityTable entities)
    : store_(std::move(store)),
      outcome_(outcome),
      ticks_before_end_(ticks_before_end),
      entities_(std::move(entities)) {}

Summary FakeRunner::Run(const Context&) {
  ++runs_requested_;
  // This returns before an id is made, so seq_ does not advance and no run is tracked.
  if (outcome_ == Outcome::kCheckerMissing) {
    store_->SetRuntimeStatus(RuntimeStatus::kDisabled, "Weaver runtime not found beside kelvra or on PATH");
    return store_->Summary();
  }
  // A store left "disabled" by an earlier kCheckerMissing outcome, or a new store, refuses
  // StartRun. Setting it back to idle lets a later outcome start runs.
  if (store_->Summary().status == RuntimeStatus::kDisabled) {
    store_->SetRuntimeStatus(RuntimeStatus::kIdle, kMessageNotRunYet);
  }
  std::string id;
  {
    std::lock_guard lock(mu_);
    // Ids run "run-1", "run-2" and onward, and the number advances even when the store then
    // refuses the run.
    id = "run-" + std::to_string(++seq_);
  }
  Summary started = store_->StartRun(id, At(100 + seq_));
  // When the store refuses the run, ActiveRunID names the run already in progress. That run is
  // joined without being tracked here, so Tick will not end it.
  if (started.active_run_id != id) return started;
  {
    std::lock_guard lock(mu_);
    running_ = id;
    ticks_ = 0;
  }
  if (ticks_before_end_ == 0) EndRun(id);
  return store_->Summary();
}

void FakeRunner::Tick() {
  std::string id;
  {
    std::lock_guard lock(mu_);
    // With ticks_before_end_ of 3, the first two ticks return and the third ends the run. A
    // negative value ends the run on the first tick.
    if (running_.empty() || ++ticks_ < ticks_before_end_) return;
    id = running_;
  }
  EndRun(id);
}

void FakeRunner::EndRun(const std::string& id) {
  // The outcome is read when the run ends, so set_outcome can change how a running run finishes.
  // kKeepRunning keeps running_ set, and each later Tick tries again.
  switch (outcome_.load()) {
    case Outcome::kComplete: store_->CompleteRun(id, entities_, WeaverStats{}, At(200)); break;
    case Outcome::kFail: store_->FailRun(id, "checker crashed", At(200)); break;
    case Outcome::kKeepRunning:
    case Outcome::kCheckerMissing: return;
  }
  std::lock_guard lock(mu_);
  // The tracked run is cleared only if it is still the one that just ended.
  if (running_ == id) running_.clear();
}

Finding MakeFinding(std::string entity_key, std::string type, std::string rule_id, std::string severity,
                    std::string message, Timestamp at) {
  Finding f;
  f.entity_key = std::move(entity_key);
  f.source = "weaver";
  f.rule_id = std::move(rule_id);
  f.severity = std::move(severity);
  f.message = std::move(message);
  f.signal.type = std::move(type);
  f.updated_at = at;
  return f;
}

EntityTable EntitiesOf(const std::vector<Finding>& findings) {
  EntityTable table;
  for (const Finding& f : findings) {
    Entity& e = table[f.entity_key];
    e.key = f.entity_key;
    e.signal = f.signal;
    e.updated_at = f.updated_at;
    // Findings with the same entity key merge into one entity. It keeps the highest-ranked
    // severity and takes its signal and time from the last finding.
    if (SeverityRank(f.severity) > SeverityRank(e.highest_severity)) e.highest_severity = f.severity;
    e.findings.push_back(f);
  }
  return table;
}

// At(0) is 1,700,000,000 seconds after the Unix epoch, in nanoseconds. At(5) is five seconds
// later.
Timestamp At(int64_t seconds) { return Timestamp::FromUnixNanos((1'700'000'000 + seconds) * 1'000'000'000); }

}  // namespace kelvra::validator::testing
