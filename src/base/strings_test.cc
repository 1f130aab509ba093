/*
 * Checks Quote on plain text, quotes and backslashes, control bytes, valid UTF-8 and a stray byte.
 * It also checks which words EnvBool accepts, and TrimSpace on both ends and on all-blank text.
 */
#include "base/strings.h"

#include <gtest/gtest.h>

namespace kelvra {
namespace {

TEST(QuoteTest, EscapesLikeErrorMessagesNeed) {
  EXPECT_EQ(Quote("abc"), "\"abc\"");
  EXPECT_EQ(Quote(" 3000"), "\" 3000\"");
  EXPECT_EQ(Quote("a\"b\\"), "\"a\\\"b\\\\\"");
  EXPECT_EQ(Quote("\n\t\x01"), "\"\\n\\t\\x01\"");
  EXPECT_EQ(Quote("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
  EXPECT_EQ(Quote("\xff"), "\"\\xff\"");
}

TEST(EnvBoolTest, AcceptsTheFiveTrueWords) {
  struct Case {
    const char* value;
    bool expected;
  } cases[] = {{"1", true},  {"y", true},   {"ON", true}, {" yes ", true},   {"True", true},
               {"0", false}, {"no", false}, {"", false},  {"enabled", false}};
  for (const auto& c : cases) {
    // The variable is overwritten on each round, then removed at the end so the unset case is
    // checked too.
    setenv("KELVRA_TEST_BOOL", c.value, 1);
    EXPECT_EQ(EnvBool("KELVRA_TEST_BOOL"), c.expected) << c.value;
  }
  unsetenv("KELVRA_TEST_BOOL");
  EXPECT_FALSE(EnvBool("KELVRA_TEST_BOOL"));
}

TEST(TrimSpaceTest, TrimsBothEnds) {
  EXPECT_EQ(TrimSpace("  a b \t\r\n"), "a b");
  EXPECT_EQ(TrimSpace("   "), "");
}

}  // namespace
}  // namespace kelvra
