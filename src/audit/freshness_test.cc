#include "audit/freshness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "workspace/test_tree.h"

namespace kelvra::audit {
namespace {

using workspace::testing::TestTree;

constexpr time_t kReportTime = 1'700'000'000;
const timespec kReport{kReportTime, 0};

// Everything in the tree dates from before the report unless a test changes it.
void MakeOld(const TestTree& tree, std::initializer_list<const char*> files) {
  for (const char* f : files) {
    tree.Write(f, "x");
    tree.SetMtime(f, kReportTime - 100);
  }
}

TEST(FreshnessTest, ChangedSourceFilesOnly) {
  struct Case {
    const char* changed;  // nullptr: nothing newer than the report
    bool stale;
  } cases[] = {
      {nullptr, false},
      {"src/deep/er/main.go", true},
      {"README.md", true},
      {"node_modules/lib/index.js", false},
      {"web/node_modules/lib/index.js", false},
      {".git/index", false},
      {".observe/otel-audit.json", false},
      {"build/out.o", false},
      {"venv/bin/python", false},
      {"src/build.go", true},  // only directories are skipped by name
  };
  for (const Case& c : cases) {
    TestTree tree;
    MakeOld(tree, {"src/deep/er/main.go", "README.md", "node_modules/lib/index.js", "web/node_modules/lib/index.js",
                   ".git/index", ".observe/otel-audit.json", "build/out.o", "venv/bin/python", "src/build.go"});
    if (c.changed != nullptr) tree.SetMtime(c.changed, kReportTime + 1);
    EXPECT_EQ(SourceChangedAfter(tree.root(), kReport), c.stale) << (c.changed ? c.changed : "nothing");
  }
}

TEST(FreshnessTest, NanosecondsCountAndLinksAreNotFollowed) {
  TestTree tree;
  TestTree outside;
  MakeOld(tree, {"src/main.go"});
  outside.Write("new.go", "x");  // modified now, long after the report
  tree.Symlink(outside.root(), "linked-dir");
  tree.Symlink(outside.Path("new.go"), "linked.go");
  EXPECT_FALSE(SourceChangedAfter(tree.root(), kReport));

  const timespec same[2] = {{kReportTime, 500}, {kReportTime, 500}};
  utimensat(AT_FDCWD, tree.Path("src/main.go").c_str(), same, 0);
  EXPECT_FALSE(SourceChangedAfter(tree.root(), {kReportTime, 500}));
  EXPECT_TRUE(SourceChangedAfter(tree.root(), {kReportTime, 499}));
  // The workspace root itself may be a link.
  outside.Symlink(tree.root(), "workspace-link");
  EXPECT_TRUE(SourceChangedAfter(outside.Path("workspace-link"), {kReportTime, 499}));
}

TEST(FreshnessTest, NothingToCompare) {
  TestTree tree;
  tree.Write("a.go", "x");
  EXPECT_FALSE(SourceChangedAfter("", kReport));
  EXPECT_FALSE(SourceChangedAfter(tree.root(), {0, 0}));
  EXPECT_FALSE(SourceChangedAfter(tree.Path("a.go"), kReport));
  EXPECT_FALSE(SourceChangedAfter(tree.Path("missing"), kReport));
}

// The walk gives up after 50000 entries: a change past them is not seen.
TEST(FreshnessTest, WalkBudget) {
  TestTree tree;
  tree.Mkdir("a");
  const timespec old[2] = {{kReportTime - 100, 0}, {kReportTime - 100, 0}};
  for (size_t i = 0; i < kFreshnessWalkBudget - 3; ++i) {
    const std::string path = tree.Path("a/" + std::to_string(i));
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    futimens(fd, old);
    close(fd);
  }
  tree.Write("z/changed.go", "x");
  // root + a + files + z = budget; z/changed.go is one entry too many.
  EXPECT_FALSE(SourceChangedAfter(tree.root(), kReport));
  std::remove(tree.Path("a/0").c_str());
  EXPECT_TRUE(SourceChangedAfter(tree.root(), kReport));
}

// Many directories: past the first files they are stat'ed by two threads,
// with more batches than may wait at once. Only a regular file counts as a change,
// wherever in the walk it lies.
TEST(FreshnessTest, ChangeFoundWhereverItLies) {
  constexpr int kDirs = 100;
  constexpr int kFiles = 40;
  TestTree tree;
  TestTree outside;
  outside.Write("new.go", "x");
  const timespec old[2] = {{kReportTime - 100, 0}, {kReportTime - 100, 0}};
  for (int d = 0; d < kDirs; ++d) {
    for (int f = 0; f < kFiles; ++f) {
      const std::string path = tree.Path("pkg" + std::to_string(d) + "/f" + std::to_string(f) + ".go");
      if (f == 0) tree.Mkdir("pkg" + std::to_string(d));
      const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      futimens(fd, old);
      close(fd);
    }
  }
  tree.Symlink(outside.Path("new.go"), "pkg99/zz-link.go");
  struct Case {
    const char* changed;  // nullptr: nothing newer than the report
    bool stale;
  } cases[] = {
      {nullptr, false},      {"pkg0/f0.go", true},
      {"pkg57/f9.go", true}, {"pkg99/f9.go", true},  // the walk's last file (names sort as text)
      {"pkg8", false},                               // a directory's own time is not a change
  };
  for (const Case& c : cases) {
    if (c.changed != nullptr) tree.SetMtime(c.changed, kReportTime + 1);
    EXPECT_EQ(SourceChangedAfter(tree.root(), kReport), c.stale) << (c.changed ? c.changed : "nothing");
    if (c.changed != nullptr) tree.SetMtime(c.changed, kReportTime - 100);
  }
}

// The budget runs out inside a directory: the files visited before it still
// count.
TEST(FreshnessTest, FilesVisitedBeforeTheBudgetRanOutCount) {
  TestTree tree;
  tree.Mkdir("a");
  for (size_t i = 0; i < kFreshnessWalkBudget + 10; ++i) {  // all modified now
    const int fd = open(tree.Path("a/" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  EXPECT_TRUE(SourceChangedAfter(tree.root(), kReport));
}

}  // namespace
}  // namespace kelvra::audit
