#pragma once
// The validation results: the validator's runtime state and the latest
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
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/mutex.h"
#include "base/notifier.h"
#include "base/thread_annotations.h"
#include "validator/types.h"

namespace kelvra::validator {

class ResultStore {
 public:
  using Subscription = Notifier::Subscription;

  // A new store is "disabled" with the message "Validator unavailable".
  // `clock` gives "now" for status changes and clearing.
  explicit ResultStore(std::shared_ptr<const Clock> clock = SystemClock::Get());
  ResultStore(const ResultStore&) = delete;
  ResultStore& operator=(const ResultStore&) = delete;

  // Sets status and message; "disabled" also drops the result and run state.
  void SetRuntimeStatus(RuntimeStatus status, std::string_view message) EXCLUDES(mu_);
  // Starts run `run_id` unless the store is disabled or another run is
  // active; returns the summary after the call either way (when refused, its
  // ActiveRunId names the run in progress).
  validator::Summary StartRun(std::string_view run_id, Timestamp started_at) EXCLUDES(mu_);
  // Stores the result of the active run; false (and no change) for any other id.
  // A `note` (what the run left out) is added to the completion message.
  bool CompleteRun(std::string_view run_id, EntityTable entities, WeaverStats stats, Timestamp completed_at,
                   std::string_view note = {}) EXCLUDES(mu_);
  // Records the failure of the active run; false (and no change) for any other id.
  bool FailRun(std::string_view run_id, std::string_view message, Timestamp completed_at) EXCLUDES(mu_);
  // Telemetry changed at `at`: a retained result becomes stale.
  void MarkTelemetryChanged(Timestamp at) EXCLUDES(mu_);
  // Drops the result and all run state; back to "idle" unless disabled.
  void Clear() EXCLUDES(mu_);

  validator::Summary Summary() const EXCLUDES(mu_);
  // Findings cut to `limit` (0 or less: all), the summary, and the issues of
  // those findings.
  validator::Snapshot Snapshot(int limit) const;
  std::vector<Finding> QueryFindings(const Query& query) const EXCLUDES(mu_);
  // Issues of QueryFindings(query): the limit applies before grouping.
  std::vector<Issue> QueryIssues(const Query& query) const;

  // A new queue with room for 8 signals.
  Subscription Subscribe() { return notifier_.Subscribe(); }
  // Removes the subscriber and closes its queue; an unknown id does nothing.
  void Unsubscribe(int64_t id) { notifier_.Unsubscribe(id); }

 private:
  validator::Summary SummaryLocked() const REQUIRES_SHARED(mu_);
  void ClearResultLocked() REQUIRES(mu_);
  Timestamp Now() const { return clock_->Now().wall; }
  // Tells every subscriber "validation"; called with mu_ released.
  void Notify() EXCLUDES(mu_);

  const std::shared_ptr<const Clock> clock_;

  mutable base::SharedMutex mu_;
  RuntimeStatus status_ GUARDED_BY(mu_);
  std::string message_ GUARDED_BY(mu_);
  Timestamp updated_ GUARDED_BY(mu_);
  EntityTable entities_ GUARDED_BY(mu_);
  WeaverStats stats_ GUARDED_BY(mu_);
  std::string last_error_ GUARDED_BY(mu_);
  bool has_result_ GUARDED_BY(mu_) = false;
  bool stale_ GUARDED_BY(mu_) = false;
  std::string active_run_id_ GUARDED_BY(mu_);
  std::string result_run_id_ GUARDED_BY(mu_);
  Timestamp last_run_started_at_ GUARDED_BY(mu_);
  Timestamp last_run_completed_at_ GUARDED_BY(mu_);
  Timestamp last_telemetry_at_ GUARDED_BY(mu_);

  Notifier notifier_;
};

}  // namespace kelvra::validator
