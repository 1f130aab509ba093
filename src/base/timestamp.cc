/*
 * Writes a Timestamp as RFC 3339 text in UTC. The nanosecond count is split into whole seconds and
 * a fraction, then the seconds into days and time of day, then the days into a calendar date. Each
 * split uses floor division, so times before 1970 land on the right day.
 */
#include "base/timestamp.h"

#include <cstdio>

namespace kelvra {
namespace {

// Days since 1970-01-01 to a civil date (proleptic Gregorian calendar).
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  // Eras are 400-year cycles of 146097 days. The negative branch rounds the era down instead of
  // toward zero.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March, so mp 10 and 11 are January and February. Those months belong to
  // the following calendar year, hence the year step below.
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) y += 1;
}

}  // namespace

void AppendRfc3339(std::string& out, Timestamp t) {
  // The never-set time is checked first, because UnixNanos would turn it into 0 and print the
  // epoch.
  if (t.IsZero()) {
    out += "0001-01-01T00:00:00Z";
    return;
  }
  const int64_t nanos = t.UnixNanos();
  int64_t secs = nanos / 1000000000;
  int64_t frac = nanos % 1000000000;
  // Division truncates toward zero: -1 ns gives secs 0 and frac -1, corrected here to secs -1 and
  // frac 999999999.
  if (frac < 0) {
    frac += 1000000000;
    secs -= 1;
  }
  int64_t days = secs / 86400;
  int64_t rem = secs % 86400;
  // Likewise secs -1 gives days 0 and rem -1, corrected to days -1 and rem 86399, which is
  // 1969-12-31T23:59:59.
  if (rem < 0) {
    rem += 86400;
    days -= 1;
  }
  int64_t year;
  unsigned month, day;
  CivilFromDays(days, year, month, day);
  // Hand-formatted: this runs for every time field of every JSON record.
  char buf[40];
  char* p = buf;
  auto two = [&p](int v) {
    *p++ = static_cast<char>('0' + v / 10);
    *p++ = static_cast<char>('0' + v % 10);
  };
  // Years 0 to 9999 are written as four digits by hand; any other year falls back to snprintf,
  // which also writes a minus sign.
  if (year >= 0 && year <= 9999) {
    two(static_cast<int>(year / 100));
    two(static_cast<int>(year % 100));
  } else {
    p += std::snprintf(p, 24, "%lld", static_cast<long long>(year));
  }
  *p++ = '-';
  two(static_cast<int>(month));
  *p++ = '-';
  two(static_cast<int>(day));
  *p++ = 'T';
  two(static_cast<int>(rem / 3600));
  *p++ = ':';
  two(static_cast<int>(rem / 60 % 60));
  *p++ = ':';
  two(static_cast<int>(rem % 60));
  out.append(buf, static_cast<size_t>(p - buf));
  if (frac != 0) {
    char digits[9];
    int64_t f = frac;
    for (int k = 8; k >= 0; --k) {
      digits[k] = static_cast<char>('0' + f % 10);
      f /= 10;
    }
    // Example: frac 500000000 fills the digits 500000000, which trim to ".5"; frac 0 adds no dot
    // at all.
    int len = 9;
    while (len > 0 && digits[len - 1] == '0') --len;
    out += '.';
    out.append(digits, static_cast<size_t>(len));
  }
  out += 'Z';
}

std::string FormatRfc3339(Timestamp t) {
  std::string out;
  AppendRfc3339(out, t);
  return out;
}

}  // namespace kelvra
