/*
 * Implements the Store's writes, removals and reads over three RingBuffers that share one
 * reader-writer lock. Every batch write runs one template. Owners and byte sizes are set before
 * the lock. Under the write lock come a possible session reset, log numbering, the pushes with one
 * shared arrival counter, and byte-budget trimming. After the lock, Announce runs the callbacks
 * and signals. Records leaving the buffers are collected in a Dropped or handed back to the
 * caller, so they are destroyed with no store lock held.
 */
#include "store/store.h"

#include <iterator>
#include <string>
#include <type_traits>
#include <utility>

#include "base/free_memory.h"
#include "records/record_bytes.h"

namespace kelvra::store {
namespace {

template <typename Record>
void SetOwner(std::vector<Record>& batch, std::string_view conn_id) {
  // An empty id keeps whatever owners the records arrived with.
  if (conn_id.empty()) return;
  for (Record& r : batch) r.owner_conn_id.assign(conn_id);
}

// Taken before the lock: the estimate walks every attribute map.
template <typename Record>
std::vector<size_t> SizesOf(const std::vector<Record>& batch) {
  std::vector<size_t> sizes;
  sizes.reserve(batch.size());
  // One memo is passed to every RecordBytes call in the batch.
  records::ResourceMapMemo memo;
  for (const Record& r : batch) sizes.push_back(records::RecordBytes(r, &memo));
  return sizes;
}

// next_arrival is incremented once per record, so arrivals are unique and increasing across all
// three buffers. KeepWithinBudgetLocked relies on this to find the oldest record.
template <typename Record>
void PushAll(RingBuffer<Record>& buffer, std::vector<Record>& batch, const std::vector<size_t>& sizes,
             uint64_t& next_arrival) {
  // Each pushed element comes back holding the record it overwrote, which the
  // batch's destructor frees after the lock is gone.
  for (size_t i = 0; i < batch.size(); ++i) buffer.Push(std::move(batch[i]), sizes[i], next_arrival++);
}

template <typename Record>
void Append(std::vector<Record>& to, std::vector<Record>& from) {
  // Moves the dropped records onto the end of the returned batch. from is then cleared so its
  // moved-from elements are not kept.
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  from.clear();
}

// Releases of at least this much hand the memory back to the system.
constexpr size_t kReturnMemoryBytes = size_t{32} << 20;

void AddSignal(std::vector<const char*>& signals, const char* signal) {
  for (const char* s : signals) {
    // Compares pointers, not string contents, so a duplicate is only caught when the same constant
    // is passed again.
    if (s == signal) return;
  }
  signals.push_back(signal);
}

template <typename Record>
constexpr const char* SignalOf() {
  if constexpr (std::is_same_v<Record, records::Span>) {
    return records::kSignalTraces;
  } else if constexpr (std::is_same_v<Record, records::MetricDataPoint>) {
    return records::kSignalMetrics;
  } else {
    static_assert(std::is_same_v<Record, records::LogRecord>);
    return records::kSignalLogs;
  }
}

// The dropped records of one kind.
template <typename Record, typename Dropped>
std::vector<Record>& DroppedOf(Dropped& dropped) {
  if constexpr (std::is_same_v<Record, records::Span>) {
    return dropped.spans;
  } else if constexpr (std::is_same_v<Record, records::MetricDataPoint>) {
    return dropped.metrics;
  } else {
    static_assert(std::is_same_v<Record, records::LogRecord>);
    return dropped.logs;
  }
}

// After a reset every kind of data changed; otherwise only the written kind.
std::vector<const char*> WriteSignals(bool reset, const char* written) {
  if (reset) return {records::kSignalTraces, records::kSignalMetrics, records::kSignalLogs};
  return {written};
}

}  // namespace

Store::Store(size_t capacity, std::chrono::nanoseconds session_gap, std::shared_ptr<const Clock> clock,
             size_t max_bytes)
    : session_gap_(session_gap),
      clock_(clock ? std::move(clock) : SystemClock::Get()),
      max_bytes_(max_bytes),
      spans_(capacity),
      metrics_(capacity),
      logs_(capacity) {}

bool Store::CheckSessionResetLocked(const ClockReading& now, Dropped& dropped) {
  // No reset happens before any write, after Clear, or after an eviction that emptied the store
  // (all leave last_ingest_ zero), or when the gap is disabled.
  if (last_ingest_.IsZero() || session_gap_.count() <= 0) return false;
  // Uses the monotonic reading. Silence exactly equal to session_gap_ does not reset.
  if (now.monotonic - last_ingest_monotonic_ <= session_gap_) return false;
  // Bytes are counted before TakeAll empties the buffers.
  dropped.bytes += BytesLocked();
  spans_.TakeAll(dropped.spans);
  metrics_.TakeAll(dropped.metrics);
  logs_.TakeAll(dropped.logs);
  return true;
}

void Store::Free(Dropped& dropped) {
  const size_t bytes = dropped.bytes;
  // Assigning a fresh Dropped destroys the held records here, outside the lock. bytes is saved
  // first because the assignment zeroes it.
  dropped = Dropped();
  // The threshold is 32 MiB (32 << 20 bytes).
  if (bytes >= kReturnMemoryBytes) ReturnFreedMemory();
}

void Store::KeepWithinBudgetLocked(Dropped& dropped, std::vector<const char*>& signals) {
  while (BytesLocked() > max_bytes_) {
    // The buffer whose oldest record came first gives it up.
    int oldest = -1;
    uint64_t arrival = 0;
    const auto consider = [&](const auto& buffer, int which) {
      // Arrivals come from one counter, so two non-empty buffers never tie on their oldest
      // arrival.
      if (!buffer.empty() && (oldest < 0 || buffer.oldest_arrival() < arrival)) {
        oldest = which;
        arrival = buffer.oldest_arrival();
      }
    };
    consider(spans_, 0);
    consider(metrics_, 1);
    consider(logs_, 2);
    if (oldest == 0) {
      spans_.PopOldest(dropped.spans);
      AddSignal(signals, records::kSignalTraces);
    } else if (oldest == 1) {
      metrics_.PopOldest(dropped.metrics);
      AddSignal(signals, records::kSignalMetrics);
    } else if (oldest == 2) {
      logs_.PopOldest(dropped.logs);
      AddSignal(signals, records::kSignalLogs);
    } else {
      // No buffer has anything left to pop, so the loop ends instead of spinning.
      return;
    }
  }
}

void Store::FinishWriteLocked(const ClockReading& now) {
  // The wall time feeds LastIngest and the change callback. The monotonic time is used only for
  // the session-gap test.
  last_ingest_ = now.wall;
  last_ingest_monotonic_ = now.monotonic;
}

template <typename Record>
RingBuffer<Record>& Store::BufferLocked() {
  if constexpr (std::is_same_v<Record, records::Span>) {
    return spans_;
  } else if constexpr (std::is_same_v<Record, records::MetricDataPoint>) {
    return metrics_;
  } else {
    static_assert(std::is_same_v<Record, records::LogRecord>);
    return logs_;
  }
}

void Store::NumberLogsLocked(std::vector<records::LogRecord>& logs) {
  for (records::LogRecord& r : logs) {
    // Numbers are assigned under the write lock in batch order, so they increase in push order
    // across all writers. Records that already have an id keep it and use up no number. The first
    // number given is 1.
    if (r.id.empty()) r.id = "log-" + std::to_string(++next_log_id_);
  }
}

template <typename Record>
std::vector<Record> Store::AddForConnection(std::string_view conn_id, std::vector<Record> batch) {
  SetOwner(batch, conn_id);
  const std::vector<size_t> sizes = SizesOf(batch);
  Outcome outcome;
  Dropped reset;
  Dropped over_budget;
  std::vector<const char*> evicted;
  {
    base::WriterLock lock(mu_);
    // The clock is read inside the lock, so each write's time is taken in the same order the
    // writes are applied.
    const ClockReading now = clock_->Now();
    // The reset runs before the push, so the new batch lands in the emptied buffers instead of
    // being discarded with them.
    outcome.invalidate = CheckSessionResetLocked(now, reset);
    if constexpr (std::is_same_v<Record, records::LogRecord>) NumberLogsLocked(batch);
    PushAll(BufferLocked<Record>(), batch, sizes, next_arrival_);
    // This may drop records of any kind, including ones just pushed if the batch alone is over the
    // budget. Those come back to the caller with the rest.
    KeepWithinBudgetLocked(over_budget, evicted);
    FinishWriteLocked(now);
    outcome.changed = true;
    outcome.change_time = now.wall;
  }
  // After a reset, all three signals go out; otherwise only this kind's signal. Kinds that lost
  // records to the budget are then added once each.
  outcome.signals = WriteSignals(outcome.invalidate, SignalOf<Record>());
  for (const char* signal : evicted) AddSignal(outcome.signals, signal);
  Announce(outcome);
  // Only the reset's records are freed here. The budget's records go back to the caller.
  Free(reset);
  Append(batch, DroppedOf<Record>(over_budget));  // the caller may reuse these too
  return batch;
}

std::vector<records::Span> Store::AddSpansForConnection(std::string_view conn_id, std::vector<records::Span> spans) {
  return AddForConnection(conn_id, std::move(spans));
}

std::vector<records::MetricDataPoint> Store::AddMetricsForConnection(std::string_view conn_id,
                                                                     std::vector<records::MetricDataPoint> points) {
  return AddForConnection(conn_id, std::move(points));
}

std::vector<records::LogRecord> Store::AddLogsForConnection(std::string_view conn_id,
                                                            std::vector<records::LogRecord> logs) {
  return AddForConnection(conn_id, std::move(logs));
}

void Store::EvictConnection(std::string_view conn_id) {
  if (conn_id.empty()) return;
  Outcome outcome;
  Dropped dropped;
  {
    base::WriterLock lock(mu_);
    const auto owned = [conn_id](const auto& r) { return r.owner_conn_id == conn_id; };
    // The freed bytes are taken as the difference in the byte count before and after the three
    // removals.
    const size_t before = BytesLocked();
    const bool spans_removed = spans_.RemoveIf(owned, dropped.spans);
    const bool metrics_removed = metrics_.RemoveIf(owned, dropped.metrics);
    const bool logs_removed = logs_.RemoveIf(owned, dropped.logs);
    dropped.bytes = before - BytesLocked();
    // An emptied store zeroes last_ingest_, so the next write cannot trigger a session reset.
    if (spans_.empty() && metrics_.empty() && logs_.empty()) last_ingest_ = Timestamp();
    if (spans_removed) outcome.signals.push_back(records::kSignalTraces);
    if (metrics_removed) outcome.signals.push_back(records::kSignalMetrics);
    if (logs_removed) outcome.signals.push_back(records::kSignalLogs);
  }
  // Invalidates only when some buffer actually lost a record. changed stays false, so the change
  // callback does not run for an eviction.
  outcome.invalidate = !outcome.signals.empty();
  Announce(outcome);
  Free(dropped);
}

void Store::Clear() {
  Dropped dropped;
  {
    base::WriterLock lock(mu_);
    dropped.bytes = BytesLocked();
    spans_.TakeAll(dropped.spans);
    metrics_.TakeAll(dropped.metrics);
    logs_.TakeAll(dropped.logs);
    // The arrival counter and log numbering are left as they are, so both continue after a Clear.
    last_ingest_ = Timestamp();
  }
  Outcome outcome;
  // Clear always invalidates and sends all three signals, even on an empty store. It never runs
  // the change callback.
  outcome.invalidate = true;
  outcome.signals = {records::kSignalTraces, records::kSignalMetrics, records::kSignalLogs};
  Announce(outcome);
  Free(dropped);
}

void Store::Announce(const Outcome& outcome) {
  if (outcome.invalidate) {
    std::shared_ptr<const InvalidateCallback> fn;
    {
      base::ReaderLock lock(invalidate_mu_);
      // Copying the shared_ptr keeps this function alive while it runs, even if it is replaced
      // meanwhile.
      fn = invalidate_;
    }
    if (fn) (*fn)();
  }
  if (outcome.changed) {
    std::shared_ptr<const ChangeCallback> fn;
    {
      base::ReaderLock lock(change_mu_);
      fn = change_;
    }
    if (fn) (*fn)(outcome.change_time);
  }
  // Signals go out last, after both callbacks have returned.
  for (const char* signal : outcome.signals) notifier_.Notify(signal);
}

void Store::SetInvalidateCallback(InvalidateCallback fn) {
  // An empty function is stored as nullptr, which Announce skips. The shared_ptr is built before
  // the lock is taken.
  auto held = fn ? std::make_shared<const InvalidateCallback>(std::move(fn)) : nullptr;
  base::WriterLock lock(invalidate_mu_);
  invalidate_ = std::move(held);
}

void Store::SetChangeCallback(ChangeCallback fn) {
  auto held = fn ? std::make_shared<const ChangeCallback>(std::move(fn)) : nullptr;
  base::WriterLock lock(change_mu_);
  change_ = std::move(held);
}

Timestamp Store::LastIngest() const {
  base::ReaderLock lock(mu_);
  return last_ingest_;
}

std::vector<records::Span> Store::SnapshotSpans() const {
  base::ReaderLock lock(mu_);
  return spans_.Snapshot();
}

std::vector<records::MetricDataPoint> Store::SnapshotMetrics() const {
  base::ReaderLock lock(mu_);
  return metrics_.Snapshot();
}

std::vector<records::LogRecord> Store::SnapshotLogs() const {
  base::ReaderLock lock(mu_);
  return logs_.Snapshot();
}

size_t Store::SpanCount() const {
  base::ReaderLock lock(mu_);
  return spans_.size();
}

size_t Store::MetricCount() const {
  base::ReaderLock lock(mu_);
  return metrics_.size();
}

size_t Store::LogCount() const {
  base::ReaderLock lock(mu_);
  return logs_.size();
}

size_t Store::Bytes() const {
  base::ReaderLock lock(mu_);
  return BytesLocked();
}

// Sums the three buffers' byte counts. The caller must hold mu_, at least shared.
size_t Store::BytesLocked() const { return spans_.bytes() + metrics_.bytes() + logs_.bytes(); }

}  // namespace kelvra::store
