#pragma once
// The validation store: the validator's runtime state and the latest
// retained result (the checked entities with their findings, and the
// checker's statistics). The run manager drives its run states, the service
// and the routes read it, and subscribers hear "validation" after every
// change.
//
// A retained result survives new runs and failures (it only becomes stale)
// and is dropped only by Clear and by the status "disabled". A completion or
// failure for a run that is no longer the active one (for example one that
// was running when the store was cleared) is refused.
//
// Safe from any thread. Notifications go out after the lock is released and
// never wait: a full subscriber queue drops the signal.

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "base/signal_queue.h"
#include "validator/types.h"

namespace kelvra::validator {

class Store {
 public:
  struct Subscription {
    int64_t id = 0;
    std::shared_ptr<SignalQueue> queue;
  };

  // A new store is "disabled" with the message "Validator unavailable".
  // `clock` gives "now" for status changes and clearing.
  explicit Store(std::shared_ptr<const Clock> clock = SystemClock::Get());
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Sets status and message; "disabled" also drops the result and run state.
  void SetRuntimeStatus(std::string_view status, std::string_view message);
  // Starts run `run_id` unless the store is disabled or another run is
  // active; returns the summary after the call either way (when refused, its
  // ActiveRunID names the run in progress).
  validator::Summary StartRun(std::string_view run_id, Timestamp started_at);
  // Stores the result of the active run; false (and no change) for any other id.
  // A `note` (what the run left out) is added to the completion message.
  bool CompleteRun(std::string_view run_id, EntityTable entities, WeaverStats stats, Timestamp completed_at,
                   std::string_view note = {});
  // Records the failure of the active run; false (and no change) for any other id.
  bool FailRun(std::string_view run_id, std::string_view message, Timestamp completed_at);
  // Telemetry changed at `at`: a retained result becomes stale.
  void MarkTelemetryChanged(Timestamp at);
  // Drops the result and all run state; back to "idle" unless disabled.
  void Clear();

  validator::Summary Summary() const;
  // Findings cut to `limit` (0 or less: all), the summary, and the issues of
  // those findings.
  validator::Snapshot Snapshot(int limit) const;
  std::vector<Finding> QueryFindings(const Query& query) const;
  // Issues of QueryFindings(query): the limit applies before grouping.
  std::vector<Issue> QueryIssues(const Query& query) const;

  // A new queue with room for 8 signals.
  Subscription Subscribe();
  // Removes the subscriber and closes its queue; an unknown id does nothing.
  void Unsubscribe(int64_t id);

 private:
  validator::Summary SummaryLocked() const;
  void ClearResultLocked();
  Timestamp Now() const { return clock_->Now().wall; }
  void Notify();

  const std::shared_ptr<const Clock> clock_;

  mutable std::shared_mutex mu_;
  std::string status_;
  std::string message_;
  Timestamp updated_;
  EntityTable entities_;
  WeaverStats stats_;
  std::string last_error_;
  bool has_result_ = false;
  bool stale_ = false;
  std::string active_run_id_;
  std::string result_run_id_;
  Timestamp last_run_started_at_;
  Timestamp last_run_completed_at_;
  Timestamp last_telemetry_at_;

  std::mutex sub_mu_;
  std::unordered_map<int64_t, std::shared_ptr<SignalQueue>> subscribers_;
  int64_t next_sub_id_ = 0;
};

}  // namespace kelvra::validator
