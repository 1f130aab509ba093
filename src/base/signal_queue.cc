#include "base/signal_queue.h"

#include <algorithm>

namespace kelvra {

// A signal already waiting in the queue takes in an equal new one: the
// reader handles a name once however often it was sent, so merging loses
// nothing, and a burst of one name (a store signals every batch it keeps)
// cannot fill the queue and crowd out a rarer name sent during it.
bool SignalQueue::TryPush(Signal signal) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    if (std::find(items_.begin(), items_.end(), signal) != items_.end()) return true;
    if (items_.size() >= capacity_) return false;
    items_.push_back(std::move(signal));
  }
  ready_.notify_one();
  return true;
}

std::optional<SignalQueue::Signal> SignalQueue::TryPop() {
  std::lock_guard lock(mu_);
  if (items_.empty()) return std::nullopt;
  Signal s = std::move(items_.front());
  items_.pop_front();
  return s;
}

SignalQueue::PopResult SignalQueue::TakeLocked(Signal& out, const std::stop_token& stop) {
  if (!items_.empty()) {
    out = std::move(items_.front());
    items_.pop_front();
    return PopResult::kSignal;
  }
  if (closed_) return PopResult::kClosed;
  if (stop.stop_requested()) return PopResult::kCancelled;
  return PopResult::kTimeout;
}

SignalQueue::PopResult SignalQueue::Pop(Signal& out, std::stop_token stop) {
  std::unique_lock lock(mu_);
  ready_.wait(lock, stop, [this] { return !items_.empty() || closed_; });
  return TakeLocked(out, stop);
}

SignalQueue::PopResult SignalQueue::Pop(Signal& out, std::chrono::nanoseconds timeout, std::stop_token stop) {
  std::unique_lock lock(mu_);
  ready_.wait_for(lock, stop, timeout, [this] { return !items_.empty() || closed_; });
  return TakeLocked(out, stop);
}

void SignalQueue::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  ready_.notify_all();
}

bool SignalQueue::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

size_t SignalQueue::size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

}  // namespace kelvra
