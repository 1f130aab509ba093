#pragma once
// The in-memory telemetry store: three ring buffers (spans, metric points,
// log records) that keep the newest records, each remembering the connection
// that delivered it so the records of a finished client can be dropped.
// Besides the count per buffer, all three together stay within a byte budget
// (see records/record_bytes.h): past it the oldest records go first,
// whatever their kind. Records that leave the store (overwritten, dropped,
// cleared) take their memory with them; it is freed outside the lock.
//
// A write that follows more than `session_gap` of silence first empties all
// three buffers (a client that starts again starts a new session). Changes
// are announced in two ways, always after the store lock is released: two
// callbacks (installed by the validation subsystem) and a Signal ("traces",
// "metrics", "logs") on every subscriber's bounded queue.
//
// All operations are safe from any thread. Readers copy under the read lock
// (the Snapshot* calls) or visit in place while holding it (Read), and do
// their real work outside it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/mutex.h"
#include "base/notifier.h"
#include "base/thread_annotations.h"
#include "records/records.h"
#include "store/ring_buffer.h"

namespace kelvra::store {

class Store {
 public:
  static constexpr size_t kDefaultCapacity = 10000;
  static constexpr std::chrono::seconds kDefaultSessionGap{30};
  static constexpr size_t kDefaultMaxBytes = size_t{1} << 30;

  using InvalidateCallback = std::function<void()>;
  using ChangeCallback = std::function<void(Timestamp)>;

  using Subscription = Notifier::Subscription;

  // The three buffers as readers see them while Read holds the lock.
  struct Buffers {
    const RingBuffer<records::Span>& spans;
    const RingBuffer<records::MetricDataPoint>& metrics;
    const RingBuffer<records::LogRecord>& logs;
  };

  // Each buffer holds `capacity` records, and all of them together about
  // `max_bytes`. A `session_gap` of 0 or less disables session resets.
  Store(size_t capacity, std::chrono::nanoseconds session_gap, std::shared_ptr<const Clock> clock = SystemClock::Get(),
        size_t max_bytes = kDefaultMaxBytes);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Append one converted batch. A non-empty `conn_id` becomes the owner of
  // every record; an empty one leaves the owners as they came. Log records
  // without an id get "log-N". Even an empty batch refreshes LastIngest,
  // runs the change callback and signals.
  // Each gives back the records the new ones overwrote or pushed out of
  // the byte budget (and empty records for slots that were still free), for
  // the caller to free or reuse outside the lock.
  std::vector<records::Span> AddSpansForConnection(std::string_view conn_id, std::vector<records::Span> spans)
      EXCLUDES(mu_);
  std::vector<records::MetricDataPoint> AddMetricsForConnection(std::string_view conn_id,
                                                                std::vector<records::MetricDataPoint> points)
      EXCLUDES(mu_);
  std::vector<records::LogRecord> AddLogsForConnection(std::string_view conn_id, std::vector<records::LogRecord> logs)
      EXCLUDES(mu_);

  // Drops every record owned by `conn_id` (exact match). The empty id is
  // ignored: records without an owner are never evicted.
  void EvictConnection(std::string_view conn_id) EXCLUDES(mu_);
  // Drops every record. Log numbering continues.
  void Clear() EXCLUDES(mu_);

  // A new queue (room for 8 signals) that receives every later signal.
  Subscription Subscribe() { return notifier_.Subscribe(); }
  // Removes the subscriber and closes its queue; an unknown id does nothing.
  void Unsubscribe(int64_t id) { notifier_.Unsubscribe(id); }

  // Install, or with an empty function remove, the callbacks. The invalidate
  // callback runs after stored data was discarded (reset, clear, eviction);
  // the change callback after every write, with the write's time. Both run
  // on the changing thread with no store lock held.
  void SetInvalidateCallback(InvalidateCallback fn) EXCLUDES(invalidate_mu_);
  void SetChangeCallback(ChangeCallback fn) EXCLUDES(change_mu_);

  // Time of the last write; the zero time when nothing was written since
  // start, Clear or an eviction that emptied the store.
  Timestamp LastIngest() const EXCLUDES(mu_);

  // Copies of each buffer, oldest first.
  std::vector<records::Span> SnapshotSpans() const EXCLUDES(mu_);
  std::vector<records::MetricDataPoint> SnapshotMetrics() const EXCLUDES(mu_);
  std::vector<records::LogRecord> SnapshotLogs() const EXCLUDES(mu_);

  size_t SpanCount() const EXCLUDES(mu_);
  size_t MetricCount() const EXCLUDES(mu_);
  size_t LogCount() const EXCLUDES(mu_);
  // The bytes the stored records hold, by the estimate the budget uses.
  size_t Bytes() const EXCLUDES(mu_);

  // Runs fn(const Buffers&) under the read lock and returns its result. Keep
  // fn short: ingestion waits while it runs. Never call back into the store
  // from fn.
  template <typename Fn>
  decltype(auto) Read(Fn&& fn) const EXCLUDES(mu_) {
    base::ReaderLock lock(mu_);
    return fn(Buffers{spans_, metrics_, logs_});
  }

 private:
  // What a write or removal changed, acted on once the lock is released.
  struct Outcome {
    bool invalidate = false;
    bool changed = false;
    Timestamp change_time;
    std::vector<const char*> signals;
  };
  // Records that left the store, freed once the lock is released, and the
  // bytes they held.
  struct Dropped {
    std::vector<records::Span> spans;
    std::vector<records::MetricDataPoint> metrics;
    std::vector<records::LogRecord> logs;
    size_t bytes = 0;
  };
  // Frees what a reset, clear or eviction dropped; after a large release
  // also hands the memory back to the system.
  static void Free(Dropped& dropped);

  // The one write of every record kind: owners and sizes before the lock,
  // the push and the budget under it, the announcements after it.
  template <typename Record>
  std::vector<Record> AddForConnection(std::string_view conn_id, std::vector<Record> batch) EXCLUDES(mu_);
  // The buffer of records of this kind.
  template <typename Record>
  RingBuffer<Record>& BufferLocked() REQUIRES(mu_);
  // Gives every log record without an id the next "log-N".
  void NumberLogsLocked(std::vector<records::LogRecord>& logs) REQUIRES(mu_);

  // Only from the batch writes.
  bool CheckSessionResetLocked(const ClockReading& now, Dropped& dropped) REQUIRES(mu_);
  // After a batch is in: drops the oldest records until the store is within
  // its budget. Adds the signals of the kinds that lost records to `signals`.
  void KeepWithinBudgetLocked(Dropped& dropped, std::vector<const char*>& signals) REQUIRES(mu_);
  // The end of every batch write.
  void FinishWriteLocked(const ClockReading& now) REQUIRES(mu_);
  size_t BytesLocked() const REQUIRES_SHARED(mu_);
  void Announce(const Outcome& outcome) EXCLUDES(mu_, invalidate_mu_, change_mu_);

  const std::chrono::nanoseconds session_gap_;
  const std::shared_ptr<const Clock> clock_;
  const size_t max_bytes_;

  mutable base::SharedMutex mu_;
  RingBuffer<records::Span> spans_ GUARDED_BY(mu_);
  RingBuffer<records::MetricDataPoint> metrics_ GUARDED_BY(mu_);
  RingBuffer<records::LogRecord> logs_ GUARDED_BY(mu_);
  Timestamp last_ingest_ GUARDED_BY(mu_);
  std::chrono::steady_clock::time_point last_ingest_monotonic_ GUARDED_BY(mu_);
  uint64_t next_log_id_ GUARDED_BY(mu_) = 0;   // last number handed out; never reset
  uint64_t next_arrival_ GUARDED_BY(mu_) = 0;  // order of records across the three buffers

  Notifier notifier_;

  // The callbacks are swapped under their own locks and run outside them,
  // from a held copy, so a callback may replace itself.
  mutable base::SharedMutex invalidate_mu_;
  std::shared_ptr<const InvalidateCallback> invalidate_ GUARDED_BY(invalidate_mu_);
  mutable base::SharedMutex change_mu_;
  std::shared_ptr<const ChangeCallback> change_ GUARDED_BY(change_mu_);
};

}  // namespace kelvra::store
