#pragma once
// Fakes for validation tests: a wait clock that moves only when the service
// sleeps on it, and a runner that starts runs in the store the way the run
// manager does and ends them on the clock's ticks.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "validator/service.h"

namespace kelvra::validator::testing {

class FakeWaitClock final : public WaitClock {
 public:
  TimePoint Now() const override;
  // Moves time forward by `d`, then runs the tick hook.
  void Sleep(std::chrono::nanoseconds d) override;

  void set_on_sleep(std::function<void()> fn) { on_sleep_ = std::move(fn); }
  // Time spent sleeping so far.
  std::chrono::nanoseconds slept() const;
  int sleeps() const;

 private:
  mutable std::mutex mu_;
  std::chrono::nanoseconds elapsed_{0};
  int sleeps_ = 0;
  std::function<void()> on_sleep_;
};

class FakeRunner final : public Runner {
 public:
  enum class Outcome {
    kComplete,       // the run completes with `entities`
    kFail,           // the run fails with "checker crashed"
    kKeepRunning,    // the run never ends
    kCheckerMissing  // no run starts; validation is disabled
  };

  // The run ends after `ticks_before_end` ticks; 0 ends it before Run returns.
  FakeRunner(std::shared_ptr<ResultStore> store, Outcome outcome, int ticks_before_end = 1, EntityTable entities = {});

  // Like the run manager: "run-N" is started in the store, or the active run
  // is joined.
  Summary Run(const Context& ctx) override;
  // One poll of the waiting service went by.
  void Tick();

  int runs_requested() const { return runs_requested_; }
  void set_outcome(Outcome outcome) { outcome_ = outcome; }

 private:
  void EndRun(const std::string& id);

  std::shared_ptr<ResultStore> store_;
  std::atomic<Outcome> outcome_;
  const int ticks_before_end_;
  const EntityTable entities_;
  std::atomic<int> runs_requested_{0};
  std::mutex mu_;
  std::string running_;
  int ticks_ = 0;
  int seq_ = 0;
};

// A finding with the fields tests vary; the rest stay empty.
Finding MakeFinding(std::string entity_key, std::string type, std::string rule_id, std::string severity,
                    std::string message, Timestamp at);
// Entities for a finished run, one per finding (keyed by its entity key).
EntityTable EntitiesOf(const std::vector<Finding>& findings);
// A fixed time `seconds` after a base instant.
Timestamp At(int64_t seconds);

}  // namespace kelvra::validator::testing
