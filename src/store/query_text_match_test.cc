/*
 * Tests the Unicode-aware text helpers used by the store queries: case-folding equality and
 * substring search, per-code-point lower-casing, white-space trimming, and the suggestion builder
 * that trims, deduplicates, sorts and caps values. Invalid UTF-8 is expected to read as U+FFFD
 * when comparing and lower-casing, while trimming keeps the raw byte.
 */
#include "store/query_text_match.h"

#include <gtest/gtest.h>

#include <string>

#include "store/query_suggestions.h"

namespace kelvra::store {
namespace {

TEST(EqualFoldTest, FoldsCaseForAsciiAndUnicode) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const Case cases[] = {
      {"checkout-api", "CHECKOUT-API", true},
      {"checkout", "checkout-api", false},
      {"", "", true},
      {"Ärger", "äRGER", true},         // two-byte pair
      {"ΣΊΣΥΦΟΣ", "σίσυφος", true},     // Greek, incl. final sigma folding
      {"\u212A", "k", true},            // Kelvin sign folds to k
      {"straße", "STRASSE", false},     // simple folding only: no ß -> ss
      {"é", "e", false},
      {"bad\xff", "BAD\xff", true},     // invalid bytes compare as U+FFFD
      {"bad\xff", "bad\xfe", true},
      {"bad\xff", "bad", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualFold(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    // Each pair is checked in both orders, since folding must be symmetric.
    EXPECT_EQ(EqualFold(c.b, c.a), c.equal) << c.b << " vs " << c.a;
  }
}

TEST(ContainsFoldTest, LowerCasesBothSides) {
  struct Case {
    std::string text, needle;
    bool contains;
  };
  const Case cases[] = {
      {"connection timeout after 5s", "TIMEOUT", true},
      {"Request latency", "LATENCY", true},
      {"Request latency", "latency of", false},
      {"anything", "", true},
      {"", "x", false},
      {"Zürich GRÜEZI", "grüezi", true},
      {"Zürich", "ZÜR", true},
      {"ab\xff\xfe" "cd", "B\xef\xbf\xbd", true},  // a bad byte reads as U+FFFD
  };
  for (const Case& c : cases) EXPECT_EQ(ContainsFold(c.text, c.needle), c.contains) << c.text;
}

TEST(ToLowerTextTest, LowerCasesPerCodePoint) {
  EXPECT_EQ(ToLowerText("MiXeD 123"), "mixed 123");
  EXPECT_EQ(ToLowerText("ÄÖÜ ΣΑ"), "äöü σα");
  // "\xc3" opens a two-byte sequence that never finishes, so it is replaced by the three bytes of
  // U+FFFD.
  EXPECT_EQ(ToLowerText("x\xc3"), "x\xef\xbf\xbd");  // truncated sequence
}

TEST(TrimTextTest, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(TrimText(" \t warning \n"), "warning");
  EXPECT_EQ(TrimText("\u00a0\u3000INFO\u2003"), "INFO");
  EXPECT_EQ(TrimText("a b"), "a b");
  EXPECT_EQ(TrimText("  "), "");
  // Only white-space code points are removed; the invalid byte is returned as the raw byte, not as
  // U+FFFD.
  EXPECT_EQ(TrimText(" \xff "), "\xff");  // a bad byte is kept, not trimmed
}

TEST(CollectSuggestionValuesTest, TrimsDeduplicatesSortsAndCuts) {
  const std::vector<std::string> values = {" Checkout ", "checkout", "cart", "", "  ", "Cart",
                                           "billing", "CHECKOUT-API"};
  const auto identity = [](const std::string& s) -> const std::string& { return s; };
  struct Case {
    int64_t limit;
    std::string prefix;
    std::vector<std::string> want;
  };
  // A limit of 0 keeps every value. Values that differ only in case or surrounding space collapse
  // to the first one seen, trimmed, so "Checkout" and "cart" are kept. The order ignores case,
  // since byte order would put "Checkout" before "billing". The prefix is itself trimmed and
  // matched without case.
  const Case cases[] = {
      {0, "", {"billing", "cart", "Checkout", "CHECKOUT-API"}},
      {2, "", {"billing", "cart"}},
      {0, "  cH ", {"Checkout", "CHECKOUT-API"}},
      {0, "x", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CollectSuggestionValues(c.limit, c.prefix, values, identity), c.want)
        << "limit " << c.limit << " prefix '" << c.prefix << "'";
  }
}

TEST(CollectSuggestionValuesTest, DefaultLimitIsTwenty) {
  std::vector<std::string> values;
  for (int i = 0; i < 30; ++i) values.push_back("v" + std::to_string(100 + i));
  // The projection may return by value as well as by const reference; both forms must compile.
  const auto identity = [](const std::string& s) { return s; };  // by value
  // A negative limit falls back to 20 of the 30 values.
  EXPECT_EQ(CollectSuggestionValues(-1, "", values, identity).size(), 20u);
}

}  // namespace
}  // namespace kelvra::store
