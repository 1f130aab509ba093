#pragma once
// Builds the texts that the live-update channel sends to pages: one JSON
// object per message, {"type", "signal" (omitted when empty), "data"
// (omitted when absent)}, followed by a line break.
//
// An "update" carries the current query result of its signal: the newest 100
// trace summaries with up to 8 span previews each, up to 100 metric groups,
// the newest 100 log records, the statistics, or the whole validation
// snapshot. The last text of each signal is kept with the moment its query
// started, so that pages asking for the same state share one query: a
// request is answered from the cache when that query started no earlier than
// the state the page needs, otherwise one caller queries while the others
// for that signal wait and then reuse its result.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace kelvra::store {
class Store;
}
namespace kelvra::validator {
class ResultStore;
}

namespace kelvra::web {

// {"type":"<type>"} and a line break: "connected", "paused-update".
std::string ServerMessageText(std::string_view type);

class UpdateRenderer {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Now = std::function<TimePoint()>;

  UpdateRenderer(
      std::shared_ptr<const store::Store> telemetry, std::shared_ptr<const validator::ResultStore> validation,
      Now now = [] { return std::chrono::steady_clock::now(); });
  UpdateRenderer(const UpdateRenderer&) = delete;
  UpdateRenderer& operator=(const UpdateRenderer&) = delete;

  // The "update" of `signal` from a query that started at or after
  // `state_at`. A signal other than the five gives an update without data.
  std::shared_ptr<const std::string> Update(std::string_view signal, TimePoint state_at);

  // How many queries ran so far (the cache's effect, for tests and figures).
  uint64_t queries_run() const { return queries_run_.load(std::memory_order_relaxed); }

 private:
  struct Slot {
    base::Mutex mu;  // held while querying: one query per signal at a time
    bool filled GUARDED_BY(mu) = false;
    TimePoint started GUARDED_BY(mu);
    std::shared_ptr<const std::string> text GUARDED_BY(mu);
  };

  std::shared_ptr<const std::string> Render(std::string_view signal);

  const std::shared_ptr<const store::Store> telemetry_;
  const std::shared_ptr<const validator::ResultStore> validation_;
  const Now now_;
  std::array<Slot, 5> slots_;  // in the order of kLiveSignals
  std::atomic<uint64_t> queries_run_{0};
};

}  // namespace kelvra::web
