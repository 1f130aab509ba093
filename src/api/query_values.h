#pragma once
// Readers of numeric and time values in a request's query string. They never
// fail: a value that does not parse counts as absent, so read routes never
// answer 400 for a bad argument. Numbers are capped at kMaxQueryNumber.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/timestamp.h"
#include "net/request.h"

namespace kelvra::api {

inline constexpr int kMaxQueryNumber = 10000;

// The first value of `key` as a decimal integer ("+5" and "-0" included).
// Absent, empty, unparsable or negative gives `fallback`; above 10000 gives
// 10000.
int QueryInt(const net::Request& r, std::string_view key, int fallback);

// The candidate lists: the first non-empty candidate decides alone. When it
// parses (and is not negative) it is the result; when it does not, there is
// no result, even if a later candidate would parse.
//
// A non-negative decimal integer, capped at 10000.
std::optional<int> QueryOptionalIntValues(std::initializer_list<std::string_view> candidates);
// A non-negative 64-bit float (decimal or exponent form, "inf"), not capped.
std::optional<double> QueryOptionalFloatValues(std::initializer_list<std::string_view> candidates);
// An RFC 3339 time (see ParseRfc3339).
std::optional<Timestamp> QueryOptionalTimeValues(std::initializer_list<std::string_view> candidates);

// A whole text as a decimal integer with optional sign; nullopt when it does
// not parse or does not fit in 64 bits.
std::optional<int64_t> ParseDecimalInt(std::string_view text);
// A whole text as a float with optional sign; nullopt when it does not parse
// or is out of range.
std::optional<double> ParseFloat(std::string_view text);

}  // namespace kelvra::api
