/*
 * Keeps a map from subscription id to SignalQueue under one mutex. Notify offers each signal to
 * every queue, and Unsubscribe removes a queue and then closes it.
 */
#include "base/notifier.h"

#include <string>
#include <utility>

namespace kelvra {

Notifier::Subscription Notifier::Subscribe() {
  auto queue = std::make_shared<SignalQueue>(SignalQueue::kDefaultCapacity);
  base::MutexLock lock(mu_);
  const int64_t id = next_id_++;
  subscribers_.emplace(id, queue);
  return Subscription{id, std::move(queue)};
}

void Notifier::Unsubscribe(int64_t id) {
  std::shared_ptr<SignalQueue> queue;
  {
    base::MutexLock lock(mu_);
    auto it = subscribers_.find(id);
    if (it == subscribers_.end()) return;
    queue = std::move(it->second);
    subscribers_.erase(it);
  }
  // Closed after removal and outside the lock; a later Notify can no longer reach this queue.
  queue->Close();
}

void Notifier::Notify(std::string_view signal) {
  base::MutexLock lock(mu_);
  // TryPush never blocks, so holding mu_ across all the queues is brief; a refused push is
  // ignored.
  for (auto& [id, queue] : subscribers_) queue->TryPush(std::string(signal));
}

}  // namespace kelvra
