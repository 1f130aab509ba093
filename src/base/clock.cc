/*
 * Produces clock readings. SystemClock pairs the system wall time with the steady clock. FakeClock
 * returns a stored reading under a mutex, and only Advance and SetWall change that reading.
 */
#include "base/clock.h"

namespace kelvra {

ClockReading SystemClock::Now() const {
  const auto wall = std::chrono::system_clock::now();
  const auto mono = std::chrono::steady_clock::now();
  // Nanoseconds since the Unix epoch, as a signed 64-bit count.
  const int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(wall.time_since_epoch()).count();
  return ClockReading{Timestamp::FromUnixNanos(nanos), mono};
}

std::shared_ptr<const Clock> SystemClock::Get() {
  // A function-local static, created once on the first call in a thread-safe way.
  static const auto clock = std::make_shared<const SystemClock>();
  return clock;
}

FakeClock::FakeClock(Timestamp wall)
    // Start the monotonic reading well away from the clock's own epoch.
    : now_{wall, std::chrono::steady_clock::time_point(std::chrono::hours(1))} {}

ClockReading FakeClock::Now() const {
  std::lock_guard lock(mu_);
  return now_;
}

void FakeClock::Advance(std::chrono::nanoseconds d) {
  std::lock_guard lock(mu_);
  now_.wall = Timestamp::FromUnixNanos(now_.wall.UnixNanos() + d.count());
  now_.monotonic += d;
}

void FakeClock::SetWall(Timestamp wall) {
  std::lock_guard lock(mu_);
  // Only the wall time moves, so gaps measured on the monotonic time ignore this jump.
  now_.wall = wall;
}

}  // namespace kelvra
