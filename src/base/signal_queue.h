#pragma once
// A small bounded queue of change signals between one producer side (a store
// that never waits) and one reading task. A signal equal to one still waiting
// is merged into it, and a full queue refuses new signals instead of
// blocking: readers re-query on any signal, so a merged or dropped one loses
// nothing. After Close the reader drains what is left, then sees kClosed.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace kelvra {

class SignalQueue {
 public:
  // What changed, as a name (the telemetry store sends "traces", "metrics"
  // or "logs").
  using Signal = std::string;
  static constexpr size_t kDefaultCapacity = 8;

  enum class PopResult { kSignal, kTimeout, kCancelled, kClosed };

  explicit SignalQueue(size_t capacity = kDefaultCapacity) : capacity_(capacity) {}
  SignalQueue(const SignalQueue&) = delete;
  SignalQueue& operator=(const SignalQueue&) = delete;

  // Never waits. True when the signal was queued or merged into an equal one
  // already waiting; false when the queue is full or closed (it is dropped).
  bool TryPush(Signal signal);

  // Takes the oldest signal without waiting; nullopt when there is none.
  std::optional<Signal> TryPop();

  // Waits for a signal, the queue being closed and drained, or `stop`.
  PopResult Pop(Signal& out, std::stop_token stop = {});
  // As above, giving up with kTimeout after `timeout`.
  PopResult Pop(Signal& out, std::chrono::nanoseconds timeout, std::stop_token stop = {});

  // Wakes every waiting reader; later pushes are refused. Idempotent.
  void Close();

  bool closed() const;
  size_t size() const;
  size_t capacity() const { return capacity_; }

 private:
  PopResult TakeLocked(Signal& out, const std::stop_token& stop);

  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable_any ready_;
  std::deque<Signal> items_;
  bool closed_ = false;
};

}  // namespace kelvra
