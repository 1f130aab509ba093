/*
 * Case-insensitive comparison, lower-casing and trimming of UTF-8 text. Each function first checks
 * whether its inputs are pure ASCII and, if so, works byte by byte. Otherwise it walks code points
 * through NextCodePoint, so ill-formed bytes read as U+FFFD.
 */
#include "base/case_fold.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

#include "base/strings.h"

namespace kelvra {
namespace {

constexpr UChar32 kReplacement = 0xFFFD;

bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// Decodes the code point at `i` and advances past it; ill-formed bytes give
// U+FFFD.
UChar32 NextCodePoint(std::string_view s, int32_t& i) {
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
  // U8_NEXT reports an ill-formed sequence as a negative value; mapping it to U+FFFD makes any two
  // bad sequences compare equal.
  return c < 0 ? kReplacement : c;
}

}  // namespace

bool EqualFold(std::string_view a, std::string_view b) {
  if (IsAscii(a) && IsAscii(b)) return EqualFoldAscii(a, b);
  int32_t i = 0;
  int32_t j = 0;
  const auto a_len = static_cast<int32_t>(a.size());
  const auto b_len = static_cast<int32_t>(b.size());
  while (i < a_len && j < b_len) {
    const UChar32 ca = NextCodePoint(a, i);
    const UChar32 cb = NextCodePoint(b, j);
    // Equal code points skip the fold lookup; otherwise both use simple folding, so ß stays ß and
    // never matches "ss".
    if (ca != cb && u_foldCase(ca, U_FOLD_CASE_DEFAULT) != u_foldCase(cb, U_FOLD_CASE_DEFAULT)) {
      return false;
    }
  }
  // Both texts must be fully consumed. For "bad\xff" against "bad", the loop stops with j at 3 of
  // 3 while i is at 3 of 4, so the result is false.
  return i == a_len && j == b_len;
}

std::string ToLowerText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  if (IsAscii(s)) {
    for (char c : s) out.push_back(LowerAscii(c));
    return out;
  }
  int32_t i = 0;
  const auto len = static_cast<int32_t>(s.size());
  while (i < len) {
    const UChar32 c = u_tolower(NextCodePoint(s, i));
    uint8_t buf[U8_MAX_LENGTH];
    int32_t n = 0;
    // buf holds up to four bytes, which is enough for any code point. A bad byte becomes U+FFFD,
    // written as three bytes, so the output can be longer than the input.
    U8_APPEND_UNSAFE(buf, n, c);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  }
  return out;
}

std::string_view TrimText(std::string_view s) {
  const auto len = static_cast<int32_t>(s.size());
  int32_t begin = 0;
  while (begin < len) {
    int32_t next = begin;
    if (!u_isUWhiteSpace(NextCodePoint(s, next))) break;
    begin = next;
  }
  int32_t end = len;
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), begin, prev, c);
    // U8_PREV never steps below begin, so the back trim cannot cross the front trim. An ill-formed
    // byte stops the trim, so " \xff " keeps "\xff".
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return s.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

bool ContainsFold(std::string_view text, std::string_view needle) {
  if (needle.empty()) return true;
  if (IsAscii(text) && IsAscii(needle)) {
    // No copies on the common path: compare lower-cased bytes in place.
    return std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                       [](char x, char y) { return LowerAscii(x) == LowerAscii(y); }) != text.end();
  }
  return ToLowerText(text).find(ToLowerText(needle)) != std::string::npos;
}

}  // namespace kelvra
