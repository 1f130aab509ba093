/*
 * Tests the shared state file functions against a fresh temporary folder. They check how records
 * are built and encoded, file and folder permissions, that no temporary file is left behind,
 * reading missing, foreign and broken files, clearing only a matching record, and error messages
 * naming the failed step. One test holds the lock from the test thread to show that a clear
 * running during a publish keeps the newer file.
 */
#include "cli/shared_state.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "base/child_environment.h"

namespace kelvra::cli {
namespace {

// A fresh folder under the system's temporary folder, removed afterwards.
class SharedStateTest : public ::testing::Test {
 protected:
  // Only the root exists here; the .kelvra folder is left for the code under test to create.
  void SetUp() override {
    char tmpl[] = "/tmp/kelvra-state-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    path_ = root_ + "/.kelvra/shared-ondrel.json";
  }
  void TearDown() override { std::system(("rm -rf " + root_).c_str()); }

  // Names come back sorted without "." and "..", so they compare against a fixed list; a missing
  // folder gives none.
  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    DIR* dir = ::opendir((root_ + "/.kelvra").c_str());
    if (!dir) return names;
    while (dirent* e = ::readdir(dir)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Every record carries the token "token" and the same fixed timestamp, so records with equal
  // arguments encode identically.
  static SharedOndrelState Record(int64_t pid, const std::string& port = "3000") {
    ::setenv(kControlTokenVariable, "token", 1);
    return BuildSharedOndrelState("127.0.0.1", port, pid, Timestamp::FromUnixNanos(1'700'000'000'123'000'000));
  }

  std::string root_;
  std::string path_;
};

TEST_F(SharedStateTest, BaseUrlFromTheListenHost) {
  struct Case {
    std::string host, base_url;
  } cases[] = {
      {"", "http://127.0.0.1:3000"},
      {"0.0.0.0", "http://127.0.0.1:3000"},
      {"::", "http://127.0.0.1:3000"},
      {"[::]", "http://127.0.0.1:3000"},
      {"::1", "http://[::1]:3000"},
      {"localhost", "http://localhost:3000"},
      {"192.168.1.5", "http://192.168.1.5:3000"},
  };
  // Each case checks that the health and MCP URLs are derived from the same base URL.
  for (const auto& c : cases) {
    SharedOndrelState state = BuildSharedOndrelState(c.host, "3000", 7, Timestamp());
    EXPECT_EQ(state.base_url, c.base_url) << c.host;
    EXPECT_EQ(state.health_url, c.base_url + "/api/health");
    EXPECT_EQ(state.mcp_url, c.base_url + "/mcp");
  }
}

TEST_F(SharedStateTest, ControlTokenIsPublishedTrimmedAndEmptyFieldsAreLeftOut) {
  ::setenv(kControlTokenVariable, "  secret \n", 1);
  SharedOndrelState state =
      BuildSharedOndrelState("::1", "3001", 42, Timestamp::FromUnixNanos(1'700'000'000'120'000'000));
  EXPECT_EQ(EncodeSharedOndrelState(state),
            "{\n"
            "  \"baseUrl\": \"http://[::1]:3001\",\n"
            "  \"controlToken\": \"secret\",\n"
            "  \"healthUrl\": \"http://[::1]:3001/api/health\",\n"
            "  \"mcpUrl\": \"http://[::1]:3001/mcp\",\n"
            "  \"pid\": 42,\n"
            "  \"updatedAt\": \"2023-11-14T22:13:20.12Z\"\n"
            "}\n");
  // A default record keeps only updatedAt, which is never left out.
  EXPECT_EQ(EncodeSharedOndrelState(SharedOndrelState{}), "{\n  \"updatedAt\": \"0001-01-01T00:00:00Z\"\n}\n");
}

TEST_F(SharedStateTest, WriteCreatesAPrivateFileAtomicallyAndReadsBack) {
  ASSERT_TRUE(WriteSharedOndrelState(path_, Record(11)).ok());
  ASSERT_TRUE(WriteSharedOndrelState(path_, Record(12)).ok());  // replaces the first

  struct stat info;
  ASSERT_EQ(::stat((root_ + "/.kelvra").c_str(), &info), 0);
  // Masking with 07777 compares only the permission bits, not the file type.
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadFile(path_), EncodeSharedOndrelState(Record(12)));
  // Nothing else but the lock file: no temporary file is left behind.
  EXPECT_EQ(FolderEntries(), (std::vector<std::string>{".shared-ondrel.json.lock", "shared-ondrel.json"}));

  auto read = ReadSharedOndrelState(path_);
  ASSERT_TRUE(read.ok()) << read.status().message();
  ASSERT_TRUE(read->has_value());
  EXPECT_TRUE((*read)->SameServer(Record(12)));
  EXPECT_EQ((*read)->control_token, "token");
  EXPECT_EQ((*read)->base_url, "http://127.0.0.1:3000");
}

TEST_F(SharedStateTest, ReadingMissingBrokenAndForeignFiles) {
  auto missing = ReadSharedOndrelState(path_);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());

  ASSERT_EQ(::mkdir((root_ + "/.kelvra").c_str(), 0700), 0);
  // The extra key is ignored and the missing keys stay empty.
  std::ofstream(path_) << "{\"pid\": 5, \"mcpUrl\": \"m\", \"extra\": [1, 2]}";
  auto foreign = ReadSharedOndrelState(path_);
  ASSERT_TRUE(foreign.ok());
  EXPECT_EQ((*foreign)->pid, 5);
  EXPECT_EQ((*foreign)->mcp_url, "m");

  std::ofstream(path_) << "{not json";
  auto broken = ReadSharedOndrelState(path_);
  ASSERT_FALSE(broken.ok());
  // rfind at position 0 returning 0 checks that the message starts with the quoted path prefix.
  EXPECT_EQ(broken.status().message().rfind("parse shared ondrel state \"" + path_ + "\": ", 0), 0u)
      << broken.status().message();
}

TEST_F(SharedStateTest, ClearRemovesOnlyThisServersFile) {
  EXPECT_TRUE(ClearSharedOndrelStateIfOwned(path_, Record(1)).ok());  // no folder, no file

  ASSERT_TRUE(WriteSharedOndrelState(path_, Record(1)).ok());
  EXPECT_TRUE(ClearSharedOndrelStateIfOwned(path_, Record(2)).ok());          // another process
  // Port 3001 changes both URLs, so SameServer fails even with the same pid.
  EXPECT_TRUE(ClearSharedOndrelStateIfOwned(path_, Record(1, "3001")).ok());  // same pid, other URLs
  ASSERT_TRUE(ReadSharedOndrelState(path_)->has_value());

  EXPECT_TRUE(ClearSharedOndrelStateIfOwned(path_, Record(1)).ok());
  EXPECT_FALSE(ReadSharedOndrelState(path_)->has_value());
  EXPECT_TRUE(ClearSharedOndrelStateIfOwned(path_, Record(1)).ok());  // already gone
}

// A newer server publishes while an older one clears: the clearing reads,
// compares and removes under the lock, so the newer file survives.
TEST_F(SharedStateTest, ClearNeverRemovesAFilePublishedDuringIt) {
  ASSERT_TRUE(WriteSharedOndrelState(path_, Record(1)).ok());
  // Hold the lock the way a publishing server does.
  int lock_fd = ::open((root_ + "/.kelvra/.shared-ondrel.json.lock").c_str(), O_RDWR);
  ASSERT_GE(lock_fd, 0);
  ASSERT_EQ(::flock(lock_fd, LOCK_EX), 0);
  Status cleared;
  std::thread older([&] { cleared = ClearSharedOndrelStateIfOwned(path_, Record(1)); });
  // Give the older server the chance to read the file it still owns.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The newer record is written directly because WriteSharedOndrelState would wait on the lock
  // that this thread holds.
  std::ofstream(path_) << EncodeSharedOndrelState(Record(2));
  ::close(lock_fd);  // the newer server is done
  older.join();
  EXPECT_TRUE(cleared.ok());
  // The clear got the lock only after the rewrite, read pid 2, saw a different server and left the
  // file.
  auto current = ReadSharedOndrelState(path_);
  ASSERT_TRUE(current.ok() && current->has_value());
  EXPECT_EQ((*current)->pid, 2);
}

TEST_F(SharedStateTest, WriteFailuresNameTheStep) {
  // The home folder itself is not made.
  const std::string nowhere = root_ + "/missing-home/.kelvra/shared-ondrel.json";
  Status s = WriteSharedOndrelState(nowhere, Record(1));
  EXPECT_EQ(s.message().rfind("create parent directory for \"" + nowhere + "\": ", 0), 0u) << s.message();
}

}  // namespace
}  // namespace kelvra::cli
