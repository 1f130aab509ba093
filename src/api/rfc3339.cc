/*
 * Parses one RFC 3339 timestamp into Unix nanoseconds. The form is fixed: date 'T' time, an
 * optional fraction of 1 to 9 digits, then Z or a ±hh:mm zone. Fields are read at fixed offsets
 * and range-checked against the real calendar. They are converted to UTC seconds with a
 * days-from-civil formula and scaled to nanoseconds, clamped at the int64 limits. Any other form,
 * trailing text included, gives nullopt.
 */
#include "api/rfc3339.h"

#include <cstdint>
#include <limits>

namespace kelvra::api {
namespace {

// Reads exactly `count` decimal digits at `pos`.
bool ReadDigits(std::string_view s, size_t pos, size_t count, int& out) {
  // The bounds check comes first, so no character past the end is read.
  if (pos + count > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Counts years from March so a leap day falls at a year's end. For 1970-01-01: y=1969, era=4,
  // yoe=369, doy=306, doe=135080, and 584388+135080-719468 gives 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<Timestamp> ParseRfc3339(std::string_view s) {
  // 2006-01-02T15:04:05
  int year, month, day, hour, minute, second;
  // The year read checks length 4 first, and s.size() < 19 then guarantees every fixed index below
  // is inside the string.
  if (!ReadDigits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !ReadDigits(s, 5, 2, month) || s[7] != '-' ||
      !ReadDigits(s, 8, 2, day) || s[10] != 'T' || !ReadDigits(s, 11, 2, hour) || s[13] != ':' ||
      !ReadDigits(s, 14, 2, minute) || s[16] != ':' || !ReadDigits(s, 17, 2, second)) {
    return std::nullopt;
  }
  // Month is range-checked before DaysInMonth indexes its table. 2023-02-29 fails here because
  // 2023 is not a leap year.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  size_t pos = 19;
  int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (++digits > 9) return std::nullopt;
      nanos = nanos * 10 + (s[pos] - '0');
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    // Pads the fraction to nine digits: ".5" reads 5, then ×10^8 gives 500000000.
    for (size_t i = digits; i < 9; ++i) nanos *= 10;
  }
  int64_t offset_seconds = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    // Checking pos+3 keeps s[pos+3] in range. "+0200" fails because that character is '0', not
    // ':'.
    if (!ReadDigits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !ReadDigits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59) {
      return std::nullopt;
    }
    // "+02:30" gives 9000 seconds. It is subtracted below, so 12:30 local time becomes 10:00 UTC.
    offset_seconds = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;

  const int64_t seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset_seconds;
  // Years 0000-9999 stay far inside int64 seconds; only nanoseconds can overflow.
  constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1'000'000'000;
  constexpr int64_t kMinNanos = std::numeric_limits<int64_t>::min() + 1;  // the minimum itself is "never set"
  // kMaxSeconds is 9223372036, and max % 1e9 is 854775807. So the last representable instant is
  // 9223372036.854775807 s, and anything later clamps to INT64_MAX.
  if (seconds > kMaxSeconds ||
      (seconds == kMaxSeconds && nanos > std::numeric_limits<int64_t>::max() % 1'000'000'000)) {
    return Timestamp::FromUnixNanos(std::numeric_limits<int64_t>::max());
  }
  // Because the bound is -kMaxSeconds and nanos is never negative, seconds*1e9 + nanos below stays
  // above the int64 minimum.
  if (seconds < -kMaxSeconds) return Timestamp::FromUnixNanos(kMinNanos);
  return Timestamp::FromUnixNanos(seconds * 1'000'000'000 + nanos);
}

}  // namespace kelvra::api
