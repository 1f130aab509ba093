#pragma once
// What the validation service's waits are bound to. A Context tells whether
// the caller has gone away (an HTTP client that disconnected); a WaitClock
// measures and spends the time of a wait, so tests can run long waits on a
// fake clock without sleeping.

#include <chrono>
#include <functional>
#include <memory>

namespace kelvra::validator {

class Context {
 public:
  // Never cancelled.
  Context() = default;
  // Cancelled once `cancelled` answers true; it is asked between polls.
  explicit Context(std::function<bool()> cancelled) : cancelled_(std::move(cancelled)) {}

  bool Cancelled() const { return cancelled_ && cancelled_(); }

 private:
  std::function<bool()> cancelled_;
};

class WaitClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~WaitClock() = default;
  virtual TimePoint Now() const = 0;
  virtual void Sleep(std::chrono::nanoseconds d) = 0;

  // The steady clock and real sleeping; one shared instance.
  static std::shared_ptr<WaitClock> System();
};

}  // namespace kelvra::validator
