/*
 * Holds the validator's runtime status and its latest retained result behind one reader-writer
 * lock. Each mutator changes them under the writer lock, and each accepted change then signals
 * subscribers once the lock is released. StartRun records an active run id, and CompleteRun and
 * FailRun act only when handed that same id, so a run that was cleared away or superseded cannot
 * write back. SummaryLocked derives every read-side view (counts, readiness, whether a run is
 * needed) from the guarded fields. QueryFindings matches findings under a reader lock, then hands
 * the matches to SelectFindings after releasing it.
 */
#include "validator/result_store.h"

#include "validator/finding_query.h"
#include "validator/issues.h"

namespace kelvra::validator {
namespace {

constexpr std::string_view kMessageRunning = "Validation running";
constexpr std::string_view kMessageComplete = "Validation complete";
constexpr std::string_view kMessageCompleteStale = "Validation complete, but new telemetry has arrived";
constexpr std::string_view kMessageNewTelemetry = "New telemetry since last validation";

// Seeds the three known severities with zero, so a summary reports them even with no entities.
// Severities outside these three, from findings or statistics, are added later as extra keys.
CountMap ZeroSeverityCounts() {
  return {{std::string(kSeverityInformation), 0},
          {std::string(kSeverityImprovement), 0},
          {std::string(kSeverityViolation), 0}};
}

// Entries of `from` replace (or add) those of `into`.
void Overwrite(CountMap& into, const CountMap& from) {
  // Keys of `into` that are absent from `from` keep their values; for example, into {violation:1,
  // odd:1} with from {violation:7} becomes {violation:7, odd:1}.
  for (const auto& [key, n] : from) into[key] = n;
}

}  // namespace

ResultStore::ResultStore(std::shared_ptr<const Clock> clock)
    : clock_(std::move(clock)), status_(RuntimeStatus::kDisabled), message_(kMessageUnavailable) {}

// Resets everything a run or result leaves behind, but not status_, message_ or updated_, which
// each caller sets itself afterwards.
void ResultStore::ClearResultLocked() {
  entities_.clear();
  stats_ = WeaverStats{};
  last_error_.clear();
  has_result_ = false;
  stale_ = false;
  active_run_id_.clear();
  result_run_id_.clear();
  last_run_started_at_ = Timestamp();
  last_run_completed_at_ = Timestamp();
  last_telemetry_at_ = Timestamp();
}

void ResultStore::SetRuntimeStatus(RuntimeStatus status, std::string_view message) {
  const Timestamp now = Now();
  {
    base::WriterLock lock(mu_);
    status_ = status;
    message_ = message;
    // Disabling also empties active_run_id_, so a completion or failure of a run begun before the
    // disable is refused later.
    if (status == RuntimeStatus::kDisabled) ClearResultLocked();
    updated_ = now;
  }
  Notify();
}

Summary ResultStore::StartRun(std::string_view run_id, Timestamp started_at) {
  validator::Summary summary;
  {
    base::WriterLock lock(mu_);
    // A start while another run is active is not an error. The caller gets the current summary,
    // whose active_run_id still names the earlier run, and can compare it with its own id.
    const bool refused = status_ == RuntimeStatus::kDisabled ||
                         (status_ == RuntimeStatus::kRunning && !active_run_id_.empty());
    // Returns before Notify, so a refused start sends no signal.
    if (refused) return SummaryLocked();
    status_ = RuntimeStatus::kRunning;
    message_ = kMessageRunning;
    // A new run drops the previous failure text, while the retained result and its stale_ flag
    // stay as they are until the run ends.
    last_error_.clear();
    active_run_id_ = run_id;
    last_run_started_at_ = started_at;
    updated_ = started_at;
    summary = SummaryLocked();
  }
  Notify();
  return summary;
}

bool ResultStore::CompleteRun(std::string_view run_id, EntityTable entities, WeaverStats stats, Timestamp completed_at,
                              std::string_view note) {
  {
    base::WriterLock lock(mu_);
    // An empty active id means no run is in progress (never started, already ended, or cleared),
    // so even an empty run_id cannot match.
    if (active_run_id_.empty() || run_id != active_run_id_) return false;
    entities_ = std::move(entities);
    stats_ = std::move(stats);
    has_result_ = true;
    // Stale only when telemetry arrived strictly after this run started: telemetry at 105 for a
    // run started at 100 marks it stale, telemetry at 90 does not. A zero telemetry time means
    // none has been seen.
    stale_ = !last_telemetry_at_.IsZero() && last_telemetry_at_ > last_run_started_at_;
    status_ = RuntimeStatus::kReady;
    message_ = stale_ ? kMessageCompleteStale : kMessageComplete;
    // For example, the note "3 skipped" turns the message into "Validation complete (3 skipped)".
    if (!note.empty()) message_ += " (" + std::string(note) + ")";
    last_error_.clear();
    result_run_id_ = run_id;
    active_run_id_.clear();
    last_run_completed_at_ = completed_at;
    updated_ = completed_at;
  }
  Notify();
  return true;
}

bool ResultStore::FailRun(std::string_view run_id, std::string_view message, Timestamp completed_at) {
  {
    base::WriterLock lock(mu_);
    if (active_run_id_.empty() || run_id != active_run_id_) return false;
    status_ = RuntimeStatus::kError;
    message_ = message;
    // The failure text becomes both the displayed message and last_error_, and the retained
    // entities and statistics are left in place.
    last_error_ = message;
    active_run_id_.clear();
    last_run_completed_at_ = completed_at;
    updated_ = completed_at;
    // An earlier result survives the failure but is flagged stale, so the summary asks for a new
    // run.
    if (has_result_) stale_ = true;
  }
  Notify();
  return true;
}

void ResultStore::MarkTelemetryChanged(Timestamp at) {
  {
    base::WriterLock lock(mu_);
    // Only the ready state gets the new-telemetry message, while the message stays for running,
    // error or idle. The time is still recorded, so a run now in progress will finish stale.
    if (has_result_ && status_ == RuntimeStatus::kReady) message_ = kMessageNewTelemetry;
    last_telemetry_at_ = at;
    updated_ = at;
    if (has_result_) stale_ = true;
  }
  Notify();
}

void ResultStore::Clear() {
  const Timestamp now = Now();
  {
    base::WriterLock lock(mu_);
    ClearResultLocked();
    // Clearing never re-enables: a disabled store stays disabled, with its unavailable message.
    if (status_ == RuntimeStatus::kDisabled) {
      message_ = kMessageUnavailable;
    } else {
      status_ = RuntimeStatus::kIdle;
      message_ = kMessageNotRunYet;
    }
    updated_ = now;
  }
  Notify();
}

Summary ResultStore::Summary() const {
  base::ReaderLock lock(mu_);
  return SummaryLocked();
}

// Callers must hold mu_ at least shared, and StartRun calls it under its writer lock.
Summary ResultStore::SummaryLocked() const {
  validator::Summary s;
  s.severity_counts = ZeroSeverityCounts();
  s.highest_severity_counts = ZeroSeverityCounts();
  int64_t advisories = 0;
  for (const auto& [key, entity] : entities_) {
    // Counted once per entity, not per finding; entities with an empty highest severity are left
    // out of these counts.
    if (!entity.highest_severity.empty()) ++s.highest_severity_counts[entity.highest_severity];
    if (!entity.signal.type.empty()) ++s.signal_counts[entity.signal.type];
    for (const Finding& f : entity.findings) {
      // Severities outside the seeded three, such as "odd", get their own key.
      ++s.severity_counts[f.severity];
      ++advisories;
    }
  }
  // The checker's own statistics are more complete than what was kept.
  if (!stats_.advice_level_counts.empty()) Overwrite(s.severity_counts, stats_.advice_level_counts);
  if (!stats_.highest_advice_level_counts.empty()) {
    Overwrite(s.highest_severity_counts, stats_.highest_advice_level_counts);
  }
  // Unlike the severity maps, signal counts are replaced wholesale: counted {log:1, span:1} with
  // statistics {span:12} give {span:12}.
  if (!stats_.total_entities_by_type.empty()) s.signal_counts = stats_.total_entities_by_type;
  // A zero or negative statistic falls back to what was counted locally, so a result without
  // statistics still reports totals.
  s.total_entities = stats_.total_entities > 0 ? stats_.total_entities : static_cast<int64_t>(entities_.size());
  s.total_advisories = stats_.total_advisories > 0 ? stats_.total_advisories : advisories;
  s.no_advice_count = stats_.no_advice_count;

  s.status = status_;
  s.enabled = status_ != RuntimeStatus::kDisabled;
  // needs_run is assigned only for idle, error and ready, and for ready it follows stale_.
  s.ready = status_ == RuntimeStatus::kReady && !stale_;
  if (status_ == RuntimeStatus::kIdle || status_ == RuntimeStatus::kError) {
    s.needs_run = true;
  } else if (status_ == RuntimeStatus::kReady) {
    s.needs_run = stale_;
  }
  s.message = message_;
  s.last_error = last_error_;
  s.has_result = has_result_;
  s.stale = stale_;
  s.active_run_id = active_run_id_;
  s.result_run_id = result_run_id_;
  s.last_run_started_at = last_run_started_at_;
  s.last_run_completed_at = last_run_completed_at_;
  s.last_telemetry_at = last_telemetry_at_;
  s.updated_at = updated_;
  return s;
}

// Copies matching findings under the reader lock and releases it before SelectFindings, which
// receives the query too and handles what goes beyond per-finding matching, such as the limit.
std::vector<Finding> ResultStore::QueryFindings(const Query& query) const {
  std::vector<Finding> all;
  {
    base::ReaderLock lock(mu_);
    for (const auto& [key, entity] : entities_) {
      for (const Finding& f : entity.findings) {
        if (FindingMatches(f, query)) all.push_back(f);
      }
    }
  }
  return SelectFindings(std::move(all), query);
}

// Grouping happens after the limit, so a limit of 2 yields issues built from at most two findings.
std::vector<Issue> ResultStore::QueryIssues(const Query& query) const { return BuildIssues(QueryFindings(query)); }

// Takes the lock twice, once for the findings and once for the summary; issues are built from the
// copied findings without the lock.
Snapshot ResultStore::Snapshot(int limit) const {
  Query query;
  query.limit = limit;
  validator::Snapshot out;
  out.findings = QueryFindings(query);
  out.summary = Summary();
  out.issues = BuildIssues(out.findings);
  return out;
}

// Every caller invokes this only after its lock scope has closed, so subscribers are signalled
// with mu_ free.
void ResultStore::Notify() { notifier_.Notify(kSignalValidation); }

}  // namespace kelvra::validator
