#include "store/store.h"

#include <string>
#include <utility>

namespace kelvra::store {
namespace {

template <typename Record>
void SetOwner(std::vector<Record>& batch, std::string_view conn_id) {
  if (conn_id.empty()) return;
  for (Record& r : batch) r.owner_conn_id.assign(conn_id);
}

template <typename Record>
void PushAll(RingBuffer<Record>& buffer, std::vector<Record>& batch) {
  // Each pushed element comes back holding the record it overwrote, which the
  // batch's destructor frees after the lock is gone.
  for (Record& r : batch) buffer.Push(std::move(r));
}

// After a reset every kind of data changed; otherwise only the written kind.
std::vector<const char*> WriteSignals(bool reset, const char* written) {
  if (reset) return {kSignalTraces, kSignalMetrics, kSignalLogs};
  return {written};
}

}  // namespace

Store::Store(size_t capacity, std::chrono::nanoseconds session_gap,
             std::shared_ptr<const Clock> clock)
    : session_gap_(session_gap),
      clock_(clock ? std::move(clock) : SystemClock::Get()),
      spans_(capacity),
      metrics_(capacity),
      logs_(capacity) {}

bool Store::CheckSessionResetLocked(const ClockReading& now) {
  if (last_ingest_.IsZero() || session_gap_.count() <= 0) return false;
  if (now.monotonic - last_ingest_monotonic_ <= session_gap_) return false;
  spans_.Clear();
  metrics_.Clear();
  logs_.Clear();
  return true;
}

void Store::FinishWriteLocked(const ClockReading& now) {
  last_ingest_ = now.wall;
  last_ingest_monotonic_ = now.monotonic;
}

std::vector<Span> Store::AddSpansForConnection(std::string_view conn_id, std::vector<Span> spans) {
  SetOwner(spans, conn_id);
  Outcome outcome;
  {
    std::unique_lock lock(mu_);
    const ClockReading now = clock_->Now();
    outcome.invalidate = CheckSessionResetLocked(now);
    PushAll(spans_, spans);
    FinishWriteLocked(now);
    outcome.changed = true;
    outcome.change_time = now.wall;
  }
  outcome.signals = WriteSignals(outcome.invalidate, kSignalTraces);
  Announce(outcome);
  return spans;
}

void Store::AddMetricsForConnection(std::string_view conn_id, std::vector<MetricDataPoint> points) {
  SetOwner(points, conn_id);
  Outcome outcome;
  {
    std::unique_lock lock(mu_);
    const ClockReading now = clock_->Now();
    outcome.invalidate = CheckSessionResetLocked(now);
    PushAll(metrics_, points);
    FinishWriteLocked(now);
    outcome.changed = true;
    outcome.change_time = now.wall;
  }
  outcome.signals = WriteSignals(outcome.invalidate, kSignalMetrics);
  Announce(outcome);
}

std::vector<LogRecord> Store::AddLogsForConnection(std::string_view conn_id, std::vector<LogRecord> logs) {
  SetOwner(logs, conn_id);
  Outcome outcome;
  {
    std::unique_lock lock(mu_);
    const ClockReading now = clock_->Now();
    outcome.invalidate = CheckSessionResetLocked(now);
    for (LogRecord& r : logs) {
      if (r.id.empty()) r.id = "log-" + std::to_string(++next_log_id_);
    }
    PushAll(logs_, logs);
    FinishWriteLocked(now);
    outcome.changed = true;
    outcome.change_time = now.wall;
  }
  outcome.signals = WriteSignals(outcome.invalidate, kSignalLogs);
  Announce(outcome);
  return logs;
}

void Store::EvictConnection(std::string_view conn_id) {
  if (conn_id.empty()) return;
  Outcome outcome;
  {
    std::unique_lock lock(mu_);
    const auto owned = [conn_id](const auto& r) { return r.owner_conn_id == conn_id; };
    const bool spans_removed = spans_.RemoveIf(owned);
    const bool metrics_removed = metrics_.RemoveIf(owned);
    const bool logs_removed = logs_.RemoveIf(owned);
    if (spans_.empty() && metrics_.empty() && logs_.empty()) last_ingest_ = Timestamp();
    if (spans_removed) outcome.signals.push_back(kSignalTraces);
    if (metrics_removed) outcome.signals.push_back(kSignalMetrics);
    if (logs_removed) outcome.signals.push_back(kSignalLogs);
  }
  outcome.invalidate = !outcome.signals.empty();
  Announce(outcome);
}

void Store::Clear() {
  {
    std::unique_lock lock(mu_);
    spans_.Clear();
    metrics_.Clear();
    logs_.Clear();
    last_ingest_ = Timestamp();
  }
  Outcome outcome;
  outcome.invalidate = true;
  outcome.signals = {kSignalTraces, kSignalMetrics, kSignalLogs};
  Announce(outcome);
}

void Store::Announce(const Outcome& outcome) {
  if (outcome.invalidate) {
    std::shared_ptr<const InvalidateCallback> fn;
    {
      std::shared_lock lock(invalidate_mu_);
      fn = invalidate_;
    }
    if (fn) (*fn)();
  }
  if (outcome.changed) {
    std::shared_ptr<const ChangeCallback> fn;
    {
      std::shared_lock lock(change_mu_);
      fn = change_;
    }
    if (fn) (*fn)(outcome.change_time);
  }
  for (const char* signal : outcome.signals) Notify(signal);
}

void Store::Notify(const char* signal) {
  std::lock_guard lock(sub_mu_);
  for (auto& [id, queue] : subscribers_) queue->TryPush(signal);
}

Store::Subscription Store::Subscribe() {
  auto queue = std::make_shared<SignalQueue>(SignalQueue::kDefaultCapacity);
  std::lock_guard lock(sub_mu_);
  const int64_t id = next_sub_id_++;
  subscribers_.emplace(id, queue);
  return Subscription{id, std::move(queue)};
}

void Store::Unsubscribe(int64_t id) {
  std::shared_ptr<SignalQueue> queue;
  {
    std::lock_guard lock(sub_mu_);
    auto it = subscribers_.find(id);
    if (it == subscribers_.end()) return;
    queue = std::move(it->second);
    subscribers_.erase(it);
  }
  queue->Close();
}

void Store::SetInvalidateCallback(InvalidateCallback fn) {
  auto held = fn ? std::make_shared<const InvalidateCallback>(std::move(fn)) : nullptr;
  std::unique_lock lock(invalidate_mu_);
  invalidate_ = std::move(held);
}

void Store::SetChangeCallback(ChangeCallback fn) {
  auto held = fn ? std::make_shared<const ChangeCallback>(std::move(fn)) : nullptr;
  std::unique_lock lock(change_mu_);
  change_ = std::move(held);
}

void Store::SetEndpoints(Endpoints endpoints) {
  std::unique_lock lock(mu_);
  endpoints_ = std::move(endpoints);
}

Endpoints Store::GetEndpoints() const {
  std::shared_lock lock(mu_);
  return endpoints_;
}

Timestamp Store::LastIngest() const {
  std::shared_lock lock(mu_);
  return last_ingest_;
}

std::vector<Span> Store::SnapshotSpans() const {
  std::shared_lock lock(mu_);
  return spans_.Snapshot();
}

std::vector<MetricDataPoint> Store::SnapshotMetrics() const {
  std::shared_lock lock(mu_);
  return metrics_.Snapshot();
}

std::vector<LogRecord> Store::SnapshotLogs() const {
  std::shared_lock lock(mu_);
  return logs_.Snapshot();
}

size_t Store::SpanCount() const {
  std::shared_lock lock(mu_);
  return spans_.size();
}

size_t Store::MetricCount() const {
  std::shared_lock lock(mu_);
  return metrics_.size();
}

size_t Store::LogCount() const {
  std::shared_lock lock(mu_);
  return logs_.size();
}

}  // namespace kelvra::store
