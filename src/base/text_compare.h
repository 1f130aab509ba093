#pragma once
// Equality and byte order of texts, compared inline a word at a time. Made
// for the short texts of the decoders' hot paths (field names, attribute
// keys), where a call to memcmp per comparison cost more than comparing.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kelvra {

namespace text_compare_internal {

inline uint64_t Word(const char* s) {
  uint64_t w;
  std::memcpy(&w, s, sizeof w);
  return w;
}

inline uint32_t HalfWord(const char* s) {
  uint32_t w;
  std::memcpy(&w, s, sizeof w);
  return w;
}

// A word read so that comparing words as numbers compares their bytes in order.
inline uint64_t OrderedWord(const char* s) {
  const uint64_t w = Word(s);
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(w);
  return w;
}

}  // namespace text_compare_internal

inline bool TextEqual(std::string_view a, std::string_view b) {
  using namespace text_compare_internal;
  const size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  if (n >= 8) {
    // Whole words, then the last word, which may overlap the one before.
    for (size_t i = 0; i + 8 < n; i += 8) {
      if (Word(p + i) != Word(q + i)) return false;
    }
    return Word(p + n - 8) == Word(q + n - 8);
  }
  if (n >= 4) return HalfWord(p) == HalfWord(q) && HalfWord(p + n - 4) == HalfWord(q + n - 4);
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != q[i]) return false;
  }
  return true;
}

// Whether `a` comes before `b` in byte order (as std::string_view's <).
inline bool TextLess(std::string_view a, std::string_view b) {
  using namespace text_compare_internal;
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint64_t x = OrderedWord(a.data() + i);
    const uint64_t y = OrderedWord(b.data() + i);
    if (x != y) return x < y;
  }
  for (; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

}  // namespace kelvra
