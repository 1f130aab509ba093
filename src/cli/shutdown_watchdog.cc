/*
 * Arm's thread waits until the deadline unless the destructor sets finished_ first; if the
 * deadline wins, it logs, runs the last action and ends the process with _exit(0).
 */
#include "cli/shutdown_watchdog.h"

#include <unistd.h>

#include "base/logger.h"

namespace kelvra::cli {

void ShutdownWatchdog::Arm(std::chrono::steady_clock::time_point deadline, std::function<void()> last_action) {
  thread_ = std::thread([this, deadline, last_action = std::move(last_action)] {
    std::unique_lock lock(mu_);
    // The predicate guards against spurious wakeups and against a finish that happened before the
    // wait began.
    if (cv_.wait_until(lock, deadline, [this] { return finished_; })) return;
    lock.unlock();
    LogLine("shutdown deadline passed; cancelling the remaining work");
    last_action();
    ::_exit(0);
  });
}

ShutdownWatchdog::~ShutdownWatchdog() {
  {
    std::lock_guard lock(mu_);
    finished_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace kelvra::cli
