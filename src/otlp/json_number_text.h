#pragma once
// Integers and floats as OTLP/JSON may carry them in strings ("123", "1e3",
// "2.5"), and integral floats taken as integers: shared by the two JSON
// readers so that both accept exactly the same texts.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <system_error>

namespace kelvra::otlp::jsonin {

// The whole of `text` as a T; false for anything else.
template <typename T>
bool ParseWhole(std::string_view text, T& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end && !text.empty();
}

// The common form of integers in strings, such as times: up to 19 plain
// digits, which cannot overflow 64 bits, so the digits need no checks one by
// one. False for anything else, left to the general parse.
template <typename T>
bool ParseDigits(std::string_view text, T& out) {
  if (text.empty() || text.size() > 19) return false;
  uint64_t v = 0;
  for (const char c : text) {
    const auto digit = static_cast<unsigned>(static_cast<unsigned char>(c) - '0');
    if (digit > 9) return false;
    v = v * 10 + digit;
  }
  if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
  out = static_cast<T>(v);
  return true;
}

// A float that holds an integer in the range of T.
template <typename T>
bool IntegralDouble(double d, T& out) {
  if (!std::isfinite(d) || std::trunc(d) != d) return false;
  if (d < static_cast<double>(std::numeric_limits<T>::min())) return false;
  const double max = static_cast<double>(std::numeric_limits<T>::max());
  // A 64-bit maximum rounds up to the next power of two as a float.
  if (sizeof(T) >= 8 ? d >= max : d > max) return false;
  out = static_cast<T>(d);
  return true;
}

// An integer written in a string: digits, or any form that reads as an
// integral float ("1e3").
template <typename T>
bool ParseIntegerText(std::string_view text, T& out) {
  if (ParseDigits(text, out) || ParseWhole(text, out)) return true;
  double d;
  return ParseWhole(text, d) && IntegralDouble(d, out);
}

// A float written in a string: a finite number, "NaN", "Infinity" or
// "-Infinity".
inline bool ParseDoubleText(std::string_view text, double& out) {
  if (text == "NaN") {
    out = std::numeric_limits<double>::quiet_NaN();
  } else if (text == "Infinity") {
    out = std::numeric_limits<double>::infinity();
  } else if (text == "-Infinity") {
    out = -std::numeric_limits<double>::infinity();
  } else if (!ParseWhole(text, out) || !std::isfinite(out)) {
    return false;
  }
  return true;
}

}  // namespace kelvra::otlp::jsonin
