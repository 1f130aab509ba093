#pragma once
// Where the store reads "now". A reading carries both the wall time (stored
// and shown) and a monotonic time (used to measure idle gaps, so a wall-clock
// jump cannot trigger or suppress a session reset). Tests pass a FakeClock.

#include <chrono>
#include <memory>
#include <mutex>

#include "base/timestamp.h"

namespace kelvra {

struct ClockReading {
  Timestamp wall;
  std::chrono::steady_clock::time_point monotonic;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual ClockReading Now() const = 0;
};

class SystemClock final : public Clock {
 public:
  ClockReading Now() const override;
  // One shared instance; the clock has no state.
  static std::shared_ptr<const Clock> Get();
};

// A clock that moves only when told to. Thread-safe.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(Timestamp wall = Timestamp::FromUnixNanos(1'700'000'000'000'000'000));

  ClockReading Now() const override;
  // Moves the wall and the monotonic time forward together.
  void Advance(std::chrono::nanoseconds d);
  // Sets the wall time only (the monotonic time stays), as when the system
  // clock is adjusted.
  void SetWall(Timestamp wall);

 private:
  mutable std::mutex mu_;
  ClockReading now_;
};

}  // namespace kelvra
