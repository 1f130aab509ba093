#pragma once
// The subscribers of something that changes. Each subscriber gets its own
// bounded SignalQueue; Notify offers the signal to every queue without
// waiting (a full queue drops it: readers re-query on any signal, so a
// dropped one loses nothing).
//
// Safe from any thread. Call Notify after releasing the lock of the data that
// changed, so that no reader wakes up only to wait for it.

#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "base/mutex.h"
#include "base/signal_queue.h"
#include "base/thread_annotations.h"

namespace kelvra {

class Notifier {
 public:
  struct Subscription {
    int64_t id = 0;
    std::shared_ptr<SignalQueue> queue;
  };

  Notifier() = default;
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // A new queue (room for SignalQueue::kDefaultCapacity signals) that receives
  // every later signal.
  Subscription Subscribe() EXCLUDES(mu_);
  // Removes the subscriber and closes its queue; an unknown id does nothing.
  void Unsubscribe(int64_t id) EXCLUDES(mu_);
  void Notify(std::string_view signal) EXCLUDES(mu_);

 private:
  base::Mutex mu_;
  std::unordered_map<int64_t, std::shared_ptr<SignalQueue>> subscribers_ GUARDED_BY(mu_);
  int64_t next_id_ GUARDED_BY(mu_) = 0;
};

}  // namespace kelvra
