/*
 * Checks the lexical path helpers against tables of inputs and expected results. The
 * configured-path rule is checked both for the path it returns and for the log line captured from
 * stderr.
 */
#include "workspace/paths.h"

#include <gtest/gtest.h>

namespace kelvra::workspace {
namespace {

// The cases cover the empty path, repeated and trailing slashes, ".." kept on relative paths and
// ".." dropped above "/".
TEST(PathsTest, CleanJoinBaseDir) {
  struct Case {
    const char* in;
    const char* clean;
  } cases[] = {{"", "."},   {"a//b/./c/", "a/b/c"}, {"a/../..", ".."}, {"/../a", "/a"}, {"/a/b/../../..", "/"},
               {"./", "."}, {"../a/../b", "../b"}};
  for (const Case& c : cases) EXPECT_EQ(CleanPath(c.in), c.clean) << c.in;

  EXPECT_EQ(JoinPath("", ".observe/x.json"), ".observe/x.json");
  EXPECT_EQ(JoinPath("/ws/", "./.observe/x.json"), "/ws/.observe/x.json");
  // An absolute second part is appended, not substituted.
  EXPECT_EQ(JoinPath("/ws", "/abs"), "/ws/abs");
  EXPECT_EQ(BaseName("/ws/.observe/otel-audit.json"), "otel-audit.json");
  EXPECT_EQ(BaseName("dir/"), "dir");
  EXPECT_EQ(DirName("/ws/.observe/otel-audit.json"), "/ws/.observe");
  EXPECT_EQ(DirName("otel.html"), ".");
}

// Here nullptr marks inputs with no answer: an absolute path paired with a relative one, or a base
// that climbs above what it shares with the target. "/wsx" is not under "/ws" because elements are
// compared whole.
TEST(PathsTest, RelativePath) {
  struct Case {
    const char* base;
    const char* target;
    const char* rel;  // nullptr: cannot be computed
  } cases[] = {
      {"/ws", "/ws/.observe/a.json", ".observe/a.json"},
      {"/ws", "/ws", "."},
      {"/ws", "/other/a.json", "../other/a.json"},
      {"/ws", "/wsx/a.json", "../wsx/a.json"},
      {"/ws/", "/ws/a/../b", "b"},
      {"ws", "ws/a", "a"},
      {"", "a/b", "a/b"},
      {"/ws", "ws/a", nullptr},
      {"ws", "/ws/a", nullptr},
      {"../up", "x", nullptr},
  };
  for (const Case& c : cases) {
    const auto rel = RelativePath(c.base, c.target);
    if (c.rel == nullptr) {
      EXPECT_FALSE(rel.has_value()) << c.base << " " << c.target << " gave " << *rel;
    } else {
      ASSERT_TRUE(rel.has_value()) << c.base << " " << c.target;
      EXPECT_EQ(*rel, c.rel) << c.base << " " << c.target;
    }
  }
}

// Every case uses the default ".observe/d.json" and the prefix "[t] rejected path". A relative
// root "ws" cannot hold the absolute "/ws/r.json", so the default under "ws" is returned.
TEST(PathsTest, ConfiguredPathRule) {
  struct Case {
    const char* root;
    const char* configured;
    const char* want;
    const char* logged;  // part of the log line, or nullptr for none
  } cases[] = {
      {"/ws", "", "/ws/.observe/d.json", nullptr},
      {"", "", ".observe/d.json", nullptr},
      {"/ws", "reports/r.json", "/ws/reports/r.json", nullptr},
      {"", "reports/r.json", "reports/r.json", nullptr},
      {"/ws", "/ws/reports/r.json", "/ws/reports/r.json", nullptr},
      {"", "/anywhere/r.json", "/anywhere/r.json", nullptr},
      {"/ws", "../r.json", "/ws/.observe/d.json", "[t] rejected path with traversal component: ../r.json"},
      {"/ws", "a/my..json", "/ws/.observe/d.json", "with traversal component: a/my..json"},
      {"/ws", "/etc/r.json", "/ws/.observe/d.json", "[t] rejected path outside workspace root: /etc/r.json"},
      {"/ws", "/wsx/r.json", "/ws/.observe/d.json", "outside workspace root"},
      {"ws", "/ws/r.json", "ws/.observe/d.json", "outside workspace root"},
      // Passed on as read: surrounding blanks are part of the name.
      {"/ws", " r.json", "/ws/ r.json", nullptr},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    const std::string got = ResolveConfiguredPath(c.root, c.configured, ".observe/d.json", "[t] rejected path");
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, c.want) << c.root << " " << c.configured;
    if (c.logged == nullptr) {
      // Accepted paths must log nothing.
      EXPECT_EQ(log, "") << c.configured;
    } else {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
  }
}

}  // namespace
}  // namespace kelvra::workspace
