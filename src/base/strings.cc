/*
 * Implements the shared text helpers: ASCII trimming, lower-casing and case-folded comparison,
 * prefix and suffix tests, and splitting on one character. It also covers printf-style formatting
 * into a std::string, quoting raw input for error messages, and reading environment variables as
 * text or as a boolean word. Letter case and white space are judged on ASCII bytes only.
 */
#include "base/strings.h"

#include <cstdio>
#include <cstdlib>

namespace kelvra {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

// Returns a view into s, so it stays valid only while s's storage does. Text that is all white
// space gives an empty view once b reaches e.
std::string_view TrimSpace(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsSpace(s[b])) ++b;
  while (e > b && IsSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string ToLowerAscii(std::string_view s) {
  std::string out(s);
  // Bytes outside A to Z, UTF-8 bytes included, pass through unchanged.
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  // Unequal lengths can never fold to equal texts, so they fail before any byte is read.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// substr clamps to s's length, so a prefix longer than s is compared with all of s and fails.
bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool EndsWith(std::string_view s, std::string_view suffix) {
  // The size check comes first because s.size() - suffix.size() would wrap around for a longer
  // suffix.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Keeps empty fields: Split("a,,b", ',') gives "a", "", "b", and "a," gives "a", "". An empty s
// gives one empty string, never an empty vector.
std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

// Formats into a 256-byte stack buffer first. Only when the output is longer does it size a string
// from the returned count and format a second time.
std::string StrFormatV(const char* fmt, va_list args) {
  va_list copy;
  // vsnprintf consumes a va_list, so the first pass uses a copy and the second pass can still use
  // args.
  va_copy(copy, args);
  char buf[256];
  int n = std::vsnprintf(buf, sizeof buf, fmt, copy);
  va_end(copy);
  // A formatting error gives an empty string.
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n), '\0');
  // The extra byte is for the terminator vsnprintf writes, which lands on the string's own null
  // slot past size().
  std::vsnprintf(out.data(), out.size() + 1, fmt, args);
  return out;
}

std::string StrFormat(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string out = StrFormatV(fmt, args);
  va_end(args);
  return out;
}

// Escapes byte by byte. Quote, backslash and the C control letters get named escapes, and other
// control bytes and DEL become \x with two lower-case hex digits. Bytes from 0x80 up are kept only
// as part of a multi-byte run.
std::string Quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    // Keep a valid multi-byte sequence as it is; escape stray bytes.
    size_t len = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    // A lead byte in C2-DF starts a run of 2, E0-EF a run of 3 and F0-F4 a run of 4; any other
    // high byte gives 0 and is escaped. Only the lead range, the run fitting inside s and the
    // 10xxxxxx pattern of the following bytes are checked.
    bool valid = len != 0 && i + len <= s.size();
    for (size_t k = 1; valid && k < len; ++k) valid = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (!valid) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      continue;
    }
    out.append(s.substr(i, len));
    // Skips the continuation bytes, and the loop's ++i then moves past the last of them.
    i += len - 1;
  }
  out += '"';
  return out;
}

std::string GetEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

bool HasEnv(const char* name) { return std::getenv(name) != nullptr; }

// Example: " Yes\t" trims to "Yes", lowers to "yes" and is true, while "enabled" is false.
bool IsTrueWord(std::string_view value) {
  const std::string v = ToLowerAscii(TrimSpace(value));
  return v == "1" || v == "y" || v == "on" || v == "yes" || v == "true";
}

// An unset variable reads as empty text and so is false.
bool EnvBool(const char* name) { return IsTrueWord(GetEnv(name)); }

}  // namespace kelvra
