/*
 * Tests ContainedDir twice per case: once with the kernel's openat2 confinement and once with the
 * component walk. Each test builds a scratch workspace "ws" in one TestTree and puts the escape
 * targets in a separate TestTree. Every read goes through a fresh ContainedDir made by the
 * fixture's Read helper. Where logging matters, stderr is captured to check both the refusal text
 * and that no outside path leaks into it. Kernel cases are skipped on systems where openat2 with
 * RESOLVE_BENEATH cannot be used.
 */
#include "workspace/contained_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

#include "workspace/test_tree.h"

namespace kelvra::workspace {
namespace {

using testing::TestTree;

// Small enough that the size test can write files of exactly this many bytes and of one byte more.
constexpr size_t kLimit = 64;

// Probes openat2 on the current directory with RESOLVE_BENEATH, and the descriptor is closed at
// once. Any failure counts as unavailable, whether the kernel lacks the call or the call is
// blocked.
bool KernelConfinementAvailable() {
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH;
  const long fd = syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how);
  if (fd < 0) return false;
  close(static_cast<int>(fd));
  return true;
}

// Every case runs with the kernel's confinement and with the walk.
class ContainedDirTest : public ::testing::TestWithParam<Resolution> {
 protected:
  // Skipping here turns every kernel case into a skip rather than a failure. The two files in ws
  // sit in sibling directories, so the tests can make links that cross between .observe and src.
  void SetUp() override {
    if (GetParam() == Resolution::kKernel && !KernelConfinementAvailable()) GTEST_SKIP() << "no openat2";
    outside_.Write("secret.json", "outside");
    tree_.Write("ws/.observe/report.json", "inside");
    tree_.Write("ws/src/main.go", "package main");
  }
  std::string Root() const { return tree_.Path("ws"); }
  // A new ContainedDir per read, so no root handle opened by one call is reused by the next.
  ReadResult Read(const std::string& path, size_t limit = kLimit) {
    ContainedDir dir(Root(), "[test]", GetParam());
    return dir.Read(path, limit);
  }

  TestTree tree_;
  TestTree outside_;
};

// Each path must reach the same report.json: a same-directory link, a link winding through ".."
// and back, a directory link, a file link resolved through that directory link, and a literal ".."
// that stays below the root. A nonzero modification time shows the result carries the file's time.
TEST_P(ContainedDirTest, ReadsRegularFilesAndLinksThatStayInside) {
  tree_.Symlink("report.json", "ws/.observe/same-dir-link.json");
  tree_.Symlink("../src/../.observe/report.json", "ws/.observe/winding-link.json");
  tree_.Symlink("../.observe", "ws/src/observe-dir");
  tree_.Symlink("observe-dir/report.json", "ws/src/link-through-dir.json");
  for (const char* rel : {".observe/report.json", ".observe/same-dir-link.json", ".observe/winding-link.json",
                          "src/observe-dir/report.json", "src/link-through-dir.json", "src/../.observe/report.json"}) {
    const ReadResult r = Read(Root() + "/" + rel);
    EXPECT_EQ(r.status.code(), StatusCode::kOk) << rel;
    EXPECT_EQ(r.bytes, "inside") << rel;
    EXPECT_GT(r.modified.tv_sec, 0) << rel;
  }
}

TEST_P(ContainedDirTest, RefusesWhatLeadsOutside) {
  tree_.Symlink(outside_.Path("secret.json"), "ws/.observe/absolute-link.json");
  // The link is resolved from ws/.observe, so three ".." steps reach ws, then the tree root, then
  // the temp directory. From there it names the outside tree by its last component, escaping
  // without an absolute target.
  tree_.Symlink("../../../" + outside_.root().substr(outside_.root().rfind('/') + 1) + "/secret.json",
                "ws/.observe/relative-link.json");
  // Resolved from ws, "../.." reaches the temp directory, so up/<outside name>/secret.json leaves
  // the workspace through a directory link.
  tree_.Symlink("../..", "ws/up");
  tree_.Symlink(outside_.root(), "ws/outside-dir");
  tree_.Symlink(tree_.Path("ws/.observe/report.json"), "ws/absolute-inside.json");
  // Two links naming each other never resolve; the case expects a refusal, not kNotFound.
  tree_.Symlink("loop-b", "ws/loop-a");
  tree_.Symlink("loop-a", "ws/loop-b");
  struct Case {
    std::string path;
    StatusCode want;
    // A substring expected in the captured log, or nullptr when nothing may be logged, as for a
    // plain missing file.
    const char* logged;
  } cases[] = {
      {Root() + "/.observe/absolute-link.json", StatusCode::kInvalidArgument, "refused absolute-link.json"},
      {Root() + "/.observe/relative-link.json", StatusCode::kInvalidArgument, "refused relative-link.json"},
      {Root() + "/up/" + outside_.root().substr(outside_.root().rfind('/') + 1) + "/secret.json",
       StatusCode::kInvalidArgument, "refused secret.json"},
      {Root() + "/outside-dir/secret.json", StatusCode::kInvalidArgument, "refused secret.json"},
      {Root() + "/loop-a", StatusCode::kInvalidArgument, "refused loop-a"},
      // An absolute target is refused even when it names a file inside.
      {Root() + "/absolute-inside.json", StatusCode::kInvalidArgument, "refused absolute-inside.json"},
      {Root() + "/../" + outside_.root().substr(outside_.root().rfind('/') + 1) + "/secret.json",
       StatusCode::kInvalidArgument, "refused secret.json: outside the workspace"},
      {outside_.Path("secret.json"), StatusCode::kInvalidArgument, "refused secret.json: outside the workspace"},
      {Root() + "/.observe/missing.json", StatusCode::kNotFound, nullptr},
      {Root() + "/missing-dir/report.json", StatusCode::kNotFound, nullptr},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    const ReadResult r = Read(c.path);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.status.code(), c.want) << c.path;
    EXPECT_EQ(r.bytes, "") << c.path;
    // Paths that are lexically outside the root log "outside the workspace"; escapes through links
    // log only "refused <base name>".
    if (c.logged != nullptr) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << c.path << ": " << log;
      EXPECT_EQ(log.find(outside_.root()), std::string::npos) << log;  // base names only
    } else {
      EXPECT_EQ(log, "");
    }
  }
}

// A FIFO with no writer and an endless character device would hold a blocking open or read, and a
// directory named like a file is refused too. Creating the device needs privilege, so zero.json is
// added only where mknod succeeds. For each entry, IsRegularFile must agree with Read.
TEST_P(ContainedDirTest, RefusesFifosAndDevicesWithoutBlocking) {
  ASSERT_EQ(mkfifo(tree_.Path("ws/.observe/fifo.json").c_str(), 0600), 0);
  tree_.Mkdir("ws/.observe/dir.json");
  std::vector<std::string> names = {"fifo.json", "dir.json"};
  // A character device reading endless zeros, where the test may make one.
  if (mknod(tree_.Path("ws/.observe/zero.json").c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0) {
    names.push_back("zero.json");
  }
  for (const std::string& name : names) {
    ::testing::internal::CaptureStderr();
    const ReadResult r = Read(Root() + "/.observe/" + name);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.status.code(), StatusCode::kInvalidArgument) << name;
    EXPECT_NE(log.find("refused " + name + ": not a regular file"), std::string::npos) << log;
    ContainedDir dir(Root(), "[test]", GetParam());
    EXPECT_FALSE(dir.IsRegularFile(Root() + "/.observe/" + name)) << name;
  }
}

// A file of exactly 64 bytes is read whole. One of 65 bytes gives kTooLarge, reports its size as
// 65 and returns no bytes.
TEST_P(ContainedDirTest, SizeLimit) {
  tree_.Write("ws/exact.json", std::string(kLimit, 'x'));
  tree_.Write("ws/over.json", std::string(kLimit + 1, 'x'));
  const ReadResult exact = Read(Root() + "/exact.json");
  EXPECT_EQ(exact.status.code(), StatusCode::kOk);
  EXPECT_EQ(exact.bytes.size(), kLimit);
  const ReadResult over = Read(Root() + "/over.json");
  EXPECT_EQ(over.status.code(), StatusCode::kTooLarge);
  EXPECT_EQ(over.size, static_cast<int64_t>(kLimit + 1));
  EXPECT_EQ(over.bytes, "");
}

// IsRegularFile follows a link that stays inside and is false for a directory or a missing file.
// For an absolute link leading out it is false and logs a refusal.
TEST_P(ContainedDirTest, ExistenceCheck) {
  tree_.Symlink("report.json", "ws/.observe/link.json");
  tree_.Symlink(outside_.Path("secret.json"), "ws/.observe/outside.json");
  ContainedDir dir(Root(), "[test]", GetParam());
  EXPECT_TRUE(dir.IsRegularFile(Root() + "/.observe/report.json"));
  EXPECT_TRUE(dir.IsRegularFile(Root() + "/.observe/link.json"));
  EXPECT_FALSE(dir.IsRegularFile(Root() + "/.observe"));
  EXPECT_FALSE(dir.IsRegularFile(Root() + "/.observe/missing.json"));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(dir.IsRegularFile(Root() + "/.observe/outside.json"));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("refused outside.json"), std::string::npos);
}

// An empty root gives kNotFound for any path. A root that does not exist gives kInvalidArgument,
// and the failure to open it is logged under the caller's tag.
TEST_P(ContainedDirTest, EmptyOrMissingRoot) {
  ContainedDir empty("", "[test]", GetParam());
  EXPECT_EQ(empty.Read(".observe/report.json", kLimit).status.code(), StatusCode::kNotFound);
  ContainedDir missing(tree_.Path("nowhere"), "[test]", GetParam());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(missing.Read(tree_.Path("nowhere/report.json"), kLimit).status.code(), StatusCode::kInvalidArgument);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("[test] open workspace root: "), std::string::npos);
}

// Only kKernel and kWalk are instantiated, named so that a failure shows which resolution broke.
INSTANTIATE_TEST_SUITE_P(Resolutions, ContainedDirTest, ::testing::Values(Resolution::kKernel, Resolution::kWalk),
                         [](const auto& info) { return info.param == Resolution::kKernel ? "Kernel" : "Walk"; });

}  // namespace
}  // namespace kelvra::workspace
