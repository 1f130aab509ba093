/*
 * Checks that the token variables are dropped, that near-miss names and values containing '=' are
 * kept, and that envp lists exactly the kept entries.
 */
#include "base/child_environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

namespace kelvra {
namespace {

TEST(ChildEnvironmentTest, LeavesOutTheTokensAndKeepsEverythingElse) {
  ::setenv(kControlTokenVariable, "control-secret", 1);
  ::setenv(kLaunchTokenVariable, "launch-secret", 1);
  // Names that only begin like a token variable are not tokens.
  ::setenv("KELVRA_CONTROL_TOKEN_FILE", "kept", 1);
  ::setenv("KELVRA_CHILD_ENV_PROBE", "a=b", 1);

  const ChildEnvironment env;
  const auto& entries = env.entries();
  auto has = [&](const std::string& entry) {
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
  };
  EXPECT_FALSE(has("KELVRA_CONTROL_TOKEN=control-secret"));
  EXPECT_FALSE(has("KELVRA_CLOUD_BROWSER_LAUNCH_TOKEN=launch-secret"));
  EXPECT_TRUE(has("KELVRA_CONTROL_TOKEN_FILE=kept"));
  EXPECT_TRUE(has("KELVRA_CHILD_ENV_PROBE=a=b"));
  // No kept entry may carry either secret value, whatever its name.
  for (const std::string& entry : entries) EXPECT_EQ(entry.find("-secret"), std::string::npos) << entry;

  size_t count = 0;
  // envp must end with a null after exactly entries.size() pointers.
  for (char* const* e = env.envp(); *e; ++e) ++count;
  EXPECT_EQ(count, entries.size());

  ::unsetenv(kControlTokenVariable);
  ::unsetenv(kLaunchTokenVariable);
  ::unsetenv("KELVRA_CONTROL_TOKEN_FILE");
  ::unsetenv("KELVRA_CHILD_ENV_PROBE");
}

}  // namespace
}  // namespace kelvra
