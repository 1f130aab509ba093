// Against real repositories made with Debian's git (the code under test never
// runs git).

#include "audit/git_commit.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>

#include <string>

#include "audit/resolver.h"
#include "workspace/test_tree.h"

namespace kelvra::audit {
namespace {

using workspace::testing::TestTree;

// Runs a shell command in `dir`; its trimmed standard output.
std::string Sh(const std::string& dir, const std::string& command) {
  // GIT_CONFIG_NOSYSTEM and a HOME inside the test directory keep system and user git settings out
  // of the repositories; standard error is discarded, so a failed command simply yields empty
  // output.
  const std::string line = "cd '" + dir + "' && GIT_CONFIG_NOSYSTEM=1 HOME='" + dir + "' " + command + " 2>/dev/null";
  FILE* p = popen(line.c_str(), "r");
  std::string out;
  char buf[256];
  while (p != nullptr && fgets(buf, sizeof buf, p) != nullptr) out += buf;
  if (p != nullptr) pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The identity and the unsigned-commit setting are passed on every call, so commits succeed with
// no configured user.
constexpr const char* kGit = "git -c user.name=t -c user.email=t@example.com -c commit.gpgsign=false";

// Fixture shared by the GitCommitTest cases; each test gets a fresh TestTree holding one
// repository under "repo" with a single commit on branch main.
class GitCommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Empty output from "git --version" means git could not be run, and the test is skipped rather
    // than failed.
    if (Sh(tree_.root(), "git --version").empty()) GTEST_SKIP() << "git is not installed";
    tree_.Write("repo/main.go", "package main");
    repo_ = tree_.Path("repo");
    Sh(repo_, std::string(kGit) + " init -q -b main && " + kGit + " add . && " + kGit + " commit -q -m one");
    first_ = Sh(repo_, "git rev-parse HEAD");
    // A failed setup leaves first_ empty and stops here; 40 digits is a full commit as rev-parse
    // prints it.
    ASSERT_EQ(first_.size(), 40u);
  }

  TestTree tree_;
  std::string repo_;
  std::string first_;
};

TEST_F(GitCommitTest, LooseRefPackedRefAndDetachedHead) {
  EXPECT_EQ(WorkspaceCommit(repo_), first_);

  // Packing with prune deletes the loose refs/heads/main, as the next line checks, so the lookup
  // must fall back to packed-refs.
  Sh(repo_, "git pack-refs --all --prune");
  ASSERT_FALSE(std::ifstream(repo_ + "/.git/refs/heads/main").good());
  EXPECT_EQ(WorkspaceCommit(repo_), first_);

  tree_.Write("repo/two.go", "package main");
  // Detaching at HEAD~1 writes the first commit itself into HEAD, so the no-"ref:" path is taken
  // while main has moved on.
  Sh(repo_, std::string(kGit) + " add . && " + kGit + " commit -q -m two && git checkout -q --detach HEAD~1");
  EXPECT_EQ(WorkspaceCommit(repo_), first_);
  EXPECT_NE(Sh(repo_, "git rev-parse main"), first_);
}

TEST_F(GitCommitTest, LinkedWorkTreeWithPackedBranch) {
  // The work tree's ".git" is a file naming its own git directory; HEAD there names
  // refs/heads/feature, which after packing exists only in packed-refs of the common directory.
  Sh(repo_, "git worktree add -q -b feature ../wt && git pack-refs --all --prune");
  const std::string wt = tree_.Path("wt");
  ASSERT_EQ(Sh(wt, "git symbolic-ref HEAD"), "refs/heads/feature");
  EXPECT_EQ(WorkspaceCommit(wt), first_);

  // A later commit on the work tree's branch is a loose ref in the common directory.
  tree_.Write("wt/feature.go", "package main");
  // The new commit writes a loose feature ref in the common directory; LookUpRef reads loose refs
  // before packed-refs, so it wins over the older packed entry.
  Sh(wt, std::string(kGit) + " add . && " + kGit + " commit -q -m feature");
  const std::string feature = Sh(wt, "git rev-parse HEAD");
  EXPECT_NE(feature, first_);
  EXPECT_EQ(WorkspaceCommit(wt), feature);
  EXPECT_EQ(WorkspaceCommit(repo_), first_);
}

// The report is compared with the checkout: an abbreviated commit of HEAD is
// fresh, a commit made after the audit makes the report stale.
TEST_F(GitCommitTest, ReportStalenessFollowsTheCheckout) {
  tree_.Write("repo/.observe/otel-audit.json",
              R"({"schema_version":1,"kind":"otel-audit","meta":{"service_name":"s","status":"Pass","commit":")" +
                  first_.substr(0, 7) + R"("},"current_instrumentation":{},"findings":[]})");
  // main.go is dated long before the report, and .git and .observe are skipped by the freshness
  // walk, so nothing counts as a newer change.
  tree_.SetMtime("repo/main.go", 1'600'000'000);
  const Resolver resolver(Config{repo_, ""});
  Report r = resolver.Build();
  ASSERT_TRUE(r.available) << r.message;
  EXPECT_EQ(r.workspace_commit, first_);
  EXPECT_FALSE(r.stale);

  tree_.Write("repo/next.go", "package main");
  // next.go is dated in the past too, so the commit alone makes the report stale and the reason is
  // "commit", not "changes".
  tree_.SetMtime("repo/next.go", 1'600'000'000);
  Sh(repo_, std::string(kGit) + " add next.go && " + kGit + " commit -q -m next && git pack-refs --all --prune");
  r = resolver.Build();
  EXPECT_TRUE(r.stale);
  EXPECT_EQ(r.stale_reason, "commit");
  EXPECT_EQ(r.audit_commit, first_.substr(0, 7));
  EXPECT_EQ(r.workspace_commit, Sh(repo_, "git rev-parse HEAD"));
}

TEST_F(GitCommitTest, NoCommitToFind) {
  EXPECT_EQ(WorkspaceCommit(tree_.Path("nowhere")), "");
  EXPECT_EQ(WorkspaceCommit(tree_.root()), "");  // no .git
  // An unborn branch has neither a loose nor a packed ref, so nothing is found.
  Sh(repo_, "git symbolic-ref HEAD refs/heads/unborn");
  EXPECT_EQ(WorkspaceCommit(repo_), "");
  // A ref containing ".." is refused before any file is opened.
  tree_.Write("repo/.git/HEAD", "ref: refs/../../main.go\n");
  EXPECT_EQ(WorkspaceCommit(repo_), "");
  tree_.Write("repo/.git/HEAD", "not a commit\n");
  EXPECT_EQ(WorkspaceCommit(repo_), "");
  // A .git file naming its directory, relative to the workspace.
  tree_.Write("other/.git", "gitdir: ../repo/.git\n");
  tree_.Write("repo/.git/HEAD", " " + first_ + "\n");
  EXPECT_EQ(WorkspaceCommit(tree_.Path("other")), first_);
}

// Boundaries: 6 digits is too short, "g" is not hex, 64 digits pass, 65 fail, and upper case comes
// back lower.
TEST(SanitizeCommitTest, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"  ABCDEF1\n", "abcdef1"},
               {"abcdef", ""},
               {"abcdefg", ""},
               {"0123456789012345678901234567890123456789012345678901234567890123",
                "0123456789012345678901234567890123456789012345678901234567890123"},
               {"01234567890123456789012345678901234567890123456789012345678901234", ""},
               {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(SanitizeCommit(c.in), c.out) << c.in;
}

// Text that does not sanitize to a commit never counts as a difference.
TEST(CommitsDifferTest, Table) {
  struct Case {
    const char* a;
    const char* b;
    bool differ;
  } cases[] = {
      {"abc1234", "abc1234def5678", false},  // an abbreviation of the checkout
      {"ABC1234DEF", "abc1234", false},     {"abc1234", "abd1234def5678", true}, {"", "abc1234", false},
      {"abc1234", "not-a-commit", false},
  };
  for (const Case& c : cases) EXPECT_EQ(CommitsDiffer(c.a, c.b), c.differ) << c.a << " " << c.b;
}

}  // namespace
}  // namespace kelvra::audit
