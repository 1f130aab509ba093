/*
 * Gives the install tests a scratch folder that is deleted, with everything in it, when the
 * TempDir goes out of scope. It also has helpers that write, read and inspect files, modes and
 * symbolic links. Problems are reported through gtest assertions, so a helper fails the calling
 * test instead of throwing.
 */
#pragma once
// Test helpers for the install tests: a temporary folder removed at the end,
// and small file reads and writes that fail the test loudly.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kelvra::cli::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvra-install-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX tail of the pattern in place, so path_ takes the unique name it
    // created.
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    // The error_code form keeps a removal failure from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
  }
  // Copying is deleted so that two objects never remove the same folder.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
  // Missing parent folders are made first, so a test can write deep paths under a fresh TempDir.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  // chmod after writing sets the exact mode whatever the umask is. ASSERT_EQ in this void helper
  // stops it and fails the calling test.
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // EXPECT keeps the test running, and an unreadable file yields an empty string.
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

inline bool Exists(const std::string& path) {
  struct stat info;
  // lstat does not follow links, so a link whose target is missing still counts as existing.
  return ::lstat(path.c_str(), &info) == 0;
}

inline mode_t ModeOf(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return 0;
  // Keeps the permission, setuid, setgid and sticky bits: a plain 0644 file gives 0644, and a
  // missing path gives 0.
  return info.st_mode & 07777;
}

inline bool IsLink(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

inline std::string LinkText(const std::string& path) {
  std::error_code error;
  const auto target = std::filesystem::read_symlink(path, error);
  return error ? "<not a link>" : target.string();
}

// Entry names of a folder, sorted.
inline std::vector<std::string> List(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error_code overload, a missing folder gives an empty list instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kelvra::cli::testing
