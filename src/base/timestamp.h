#pragma once
// A point in time with nanosecond precision, stored as nanoseconds since the
// Unix epoch (UTC). The "never set" time is a distinct value: it is written
// as 0001-01-01T00:00:00Z and is not the same as the epoch itself.

#include <cstdint>
#include <limits>
#include <string>

namespace kelvra {

class Timestamp {
 public:
  constexpr Timestamp() = default;  // the never-set time
  static constexpr Timestamp FromUnixNanos(int64_t nanos) { return Timestamp(nanos); }
  // OTLP times are unsigned; values past the int64 range saturate.
  static constexpr Timestamp FromUnixNanosUnsigned(uint64_t nanos) {
    return Timestamp(nanos > static_cast<uint64_t>(kMaxNanos) ? kMaxNanos : static_cast<int64_t>(nanos));
  }

  constexpr bool IsZero() const { return nanos_ == kZero; }
  // Nanoseconds since the epoch; 0 for the never-set time.
  constexpr int64_t UnixNanos() const { return IsZero() ? 0 : nanos_; }

  constexpr bool operator==(const Timestamp&) const = default;
  constexpr auto operator<=>(const Timestamp&) const = default;

 private:
  static constexpr int64_t kZero = std::numeric_limits<int64_t>::min();
  static constexpr int64_t kMaxNanos = std::numeric_limits<int64_t>::max();
  constexpr explicit Timestamp(int64_t nanos) : nanos_(nanos) {}
  int64_t nanos_ = kZero;
};

// RFC 3339 in UTC with up to nine fractional digits, trailing zeros dropped.
std::string FormatRfc3339(Timestamp t);
void AppendRfc3339(std::string& out, Timestamp t);

}  // namespace kelvra
