/*
 * Parses query-string numbers and times into optional values. The parsers accept only a whole
 * string with at most one sign. The Query* readers turn a parse failure or a negative value into
 * the fallback or nullopt and cap integers at kMaxQueryNumber. Candidate lists are cut down to
 * their first non-empty entry before anything is parsed.
 */
#include "api/query_values.h"

#include <algorithm>
#include <charconv>

#include "api/rfc3339.h"

namespace kelvra::api {
namespace {

std::string_view FirstNonEmpty(std::initializer_list<std::string_view> candidates) {
  for (std::string_view c : candidates) {
    if (!c.empty()) return c;
  }
  return {};
}

// A leading "+" is accepted like a number's own sign; from_chars takes only "-".
std::string_view StripPlus(std::string_view text, bool& negative_sign_allowed) {
  negative_sign_allowed = true;
  if (!text.empty() && text.front() == '+') {
    // After a '+', a following '-' is refused, so "+-5" does not come back from from_chars as -5.
    negative_sign_allowed = false;
    text.remove_prefix(1);
  }
  return text;
}

}  // namespace

std::optional<int64_t> ParseDecimalInt(std::string_view text) {
  bool minus_allowed;
  text = StripPlus(text, minus_allowed);
  if (text.empty() || (!minus_allowed && text.front() == '-')) return std::nullopt;
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
  // The ptr check rejects trailing text, so "4x" fails instead of reading 4. An overflowing value
  // sets ec and fails too.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::optional<double> ParseFloat(std::string_view text) {
  bool minus_allowed;
  text = StripPlus(text, minus_allowed);
  if (text.empty() || (!minus_allowed && text.front() == '-')) return std::nullopt;
  double value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

int QueryInt(const net::Request& r, std::string_view key, int fallback) {
  std::optional<int64_t> n = ParseDecimalInt(r.Query(key));
  if (!n || *n < 0) return fallback;
  // For example, 50000 becomes 10000. The capped value always fits an int.
  return static_cast<int>(std::min<int64_t>(*n, kMaxQueryNumber));
}

std::optional<int> QueryOptionalIntValues(std::initializer_list<std::string_view> candidates) {
  std::optional<int64_t> n = ParseDecimalInt(FirstNonEmpty(candidates));
  if (!n || *n < 0) return std::nullopt;
  return static_cast<int>(std::min<int64_t>(*n, kMaxQueryNumber));
}

std::optional<double> QueryOptionalFloatValues(std::initializer_list<std::string_view> candidates) {
  std::optional<double> f = ParseFloat(FirstNonEmpty(candidates));
  if (!f || *f < 0) return std::nullopt;
  return f;
}

std::optional<Timestamp> QueryOptionalTimeValues(std::initializer_list<std::string_view> candidates) {
  std::string_view first = FirstNonEmpty(candidates);
  // An empty first non-empty candidate means every candidate was empty, so the time parser is not
  // called.
  if (first.empty()) return std::nullopt;
  return ParseRfc3339(first);
}

}  // namespace kelvra::api
