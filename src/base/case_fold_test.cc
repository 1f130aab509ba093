#include "base/case_fold.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvra {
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
      {"Ärger", "äRGER", true},      // two-byte pair
      {"ΣΊΣΥΦΟΣ", "σίσυφος", true},  // Greek, incl. final sigma folding
      {"\u212A", "k", true},         // Kelvin sign folds to k
      {"straße", "STRASSE", false},  // simple folding only: no ß -> ss
      {"é", "e", false},
      {"bad\xff", "BAD\xff", true},  // invalid bytes compare as U+FFFD
      {"bad\xff", "bad\xfe", true},
      {"bad\xff", "bad", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualFold(c.a, c.b), c.equal) << c.a << " vs " << c.b;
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
      {"ab\xff\xfe"
       "cd",
       "B\xef\xbf\xbd", true},  // a bad byte reads as U+FFFD
  };
  for (const Case& c : cases) EXPECT_EQ(ContainsFold(c.text, c.needle), c.contains) << c.text;
}

TEST(ToLowerTextTest, LowerCasesPerCodePoint) {
  EXPECT_EQ(ToLowerText("MiXeD 123"), "mixed 123");
  EXPECT_EQ(ToLowerText("ÄÖÜ ΣΑ"), "äöü σα");
  EXPECT_EQ(ToLowerText("x\xc3"), "x\xef\xbf\xbd");  // truncated sequence
}

TEST(TrimTextTest, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(TrimText(" \t warning \n"), "warning");
  EXPECT_EQ(TrimText("\u00a0\u3000INFO\u2003"), "INFO");
  EXPECT_EQ(TrimText("a b"), "a b");
  EXPECT_EQ(TrimText("  "), "");
  EXPECT_EQ(TrimText(" \xff "), "\xff");  // a bad byte is kept, not trimmed
}

}  // namespace
}  // namespace kelvra
