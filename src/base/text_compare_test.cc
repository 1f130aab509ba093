#include "base/text_compare.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace kelvra {
namespace {

// The word-at-a-time compares must agree with std::string_view's at every
// length and wherever two texts differ: first, middle or last byte, inside
// the overlapping last word, in a byte above 0x7f, or one text a prefix of
// the other.
TEST(TextCompareTest, AgreesWithStringViewCompare) {
  const std::string base = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::vector<std::pair<std::string, std::string>> pairs;
  for (size_t n = 0; n <= base.size(); ++n) {
    const std::string a = base.substr(0, n);
    pairs.push_back({a, a});
    if (n > 0) pairs.push_back({a, base.substr(0, n - 1)});
    for (size_t at = 0; at < n; ++at) {
      for (const char other : {'_', '\xff', '\x01'}) {
        std::string b = a;
        b[at] = other;
        pairs.push_back({a, b});
      }
    }
  }
  for (const auto& [x, y] : pairs) {
    for (const auto& [a, b] : {std::pair{x, y}, std::pair{y, x}}) {
      const std::string_view va = a;
      const std::string_view vb = b;
      EXPECT_EQ(TextEqual(va, vb), va == vb) << '"' << a << "\" \"" << b << '"';
      EXPECT_EQ(TextLess(va, vb), va < vb) << '"' << a << "\" \"" << b << '"';
    }
  }
}

}  // namespace
}  // namespace kelvra
