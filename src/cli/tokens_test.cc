/*
 * Checks the base64url encoder against known vectors, the length, alphabet and freshness of random
 * tokens, and how the two Ensure functions treat existing environment values. The environment
 * tests unset their variables at the end, since every test in the binary shares one process
 * environment.
 */
#include "cli/tokens.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "base/strings.h"

namespace kelvra::cli {
namespace {

TEST(TokensTest, Base64UrlWithoutPadding) {
  struct Case {
    std::string raw, text;
  } cases[] = {
      {"", ""},           {"f", "Zg"},
      {"fo", "Zm8"},      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"\xfb\xff\xbf", "-_-_"},  // the two characters that differ from standard base64
  };
  for (const auto& c : cases) EXPECT_EQ(Base64UrlUnpadded(c.raw), c.text) << c.text;
}

TEST(TokensTest, RandomTokensHave43UrlSafeCharactersAndDiffer) {
  auto a = NewRandomToken();
  auto b = NewRandomToken();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size(), kTokenTextLength);
  EXPECT_EQ(a->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  // Two independent 256-bit random draws practically never collide, so inequality is a stable
  // check.
  EXPECT_NE(*a, *b);
}

TEST(TokensTest, ControlTokenIsKeptWhenSetAndMadeWhenBlank) {
  ::setenv(kControlTokenVariable, "  chosen-by-parent  ", 1);
  ASSERT_TRUE(EnsureOndrelControlToken().ok());
  EXPECT_EQ(GetEnv(kControlTokenVariable), "  chosen-by-parent  ");

  ::setenv(kControlTokenVariable, " \t ", 1);
  // Spaces and a tab count as blank, so a fresh token replaces them; the third call then keeps
  // that generated token.
  ASSERT_TRUE(EnsureOndrelControlToken().ok());
  const std::string made = GetEnv(kControlTokenVariable);
  EXPECT_EQ(made.size(), kTokenTextLength);
  ASSERT_TRUE(EnsureOndrelControlToken().ok());
  EXPECT_EQ(GetEnv(kControlTokenVariable), made);
  ::unsetenv(kControlTokenVariable);
}

TEST(TokensTest, LaunchTokenIsAlwaysNew) {
  ::setenv(kLaunchTokenVariable, "inherited", 1);
  // An inherited value is overwritten, and each later call draws a new token.
  ASSERT_TRUE(EnsureOndrelCloudBrowserLaunchToken().ok());
  const std::string first = GetEnv(kLaunchTokenVariable);
  EXPECT_EQ(first.size(), kTokenTextLength);
  ASSERT_TRUE(EnsureOndrelCloudBrowserLaunchToken().ok());
  EXPECT_NE(GetEnv(kLaunchTokenVariable), first);
  ::unsetenv(kLaunchTokenVariable);
}

}  // namespace
}  // namespace kelvra::cli
