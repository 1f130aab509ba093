#pragma once
// Bounds shut-down: once armed, if the process is still shutting down when
// the deadline passes (a client holding a call open that ignores every
// cancellation), it runs the last action (clearing the shared state) and
// ends the process with status 0. Disarmed when destroyed.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace kelvra::cli {

class ShutdownWatchdog {
 public:
  ShutdownWatchdog() = default;
  ~ShutdownWatchdog();
  ShutdownWatchdog(const ShutdownWatchdog&) = delete;
  ShutdownWatchdog& operator=(const ShutdownWatchdog&) = delete;

  // Starts the watch; `last_action` runs on the watchdog's thread just
  // before the process ends. Call once.
  void Arm(std::chrono::steady_clock::time_point deadline, std::function<void()> last_action);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool finished_ = false;
  std::thread thread_;
};

}  // namespace kelvra::cli
