#include "audit/freshness.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "workspace/paths.h"

namespace kelvra::audit {
namespace {

constexpr std::array<std::string_view, 16> kGeneratedDirs = {
    ".git",   ".mypy_cache", ".observe", ".pytest_cache", ".ruff_cache", ".tox",         ".venv",  ".vscode-test",
    "__pycache__", "build",  "coverage", "dist",          "node_modules", "target",      "vendor", "venv"};

enum class Kind { kDirectory, kRegular, kOther };

struct Entry {
  std::string name;
  Kind kind = Kind::kOther;
  timespec modified{};
};

bool Later(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// The entries of one directory in name order, with the modification time of
// each regular file; at most `max_entries` of them (the walk never visits
// more). False when the directory cannot be read. Only the root may be
// reached through a symbolic link.
bool ReadDirectory(const std::string& path, size_t max_entries, std::vector<Entry>& out, bool is_root = false) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (is_root ? 0 : O_NOFOLLOW));
  if (fd < 0) return false;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return false;
  }
  while (out.size() < max_entries) {
    errno = 0;
    const dirent* d = readdir(dir);
    if (d == nullptr) break;
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    Entry e{std::string(name)};
    unsigned char type = d->d_type;
    if (type == DT_REG || type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISREG(st.st_mode)) {
          e.kind = Kind::kRegular;
          e.modified = st.st_mtim;
        } else if (S_ISDIR(st.st_mode)) {
          e.kind = Kind::kDirectory;
        }
      }
    } else if (type == DT_DIR) {
      e.kind = Kind::kDirectory;
    }
    out.push_back(std::move(e));
  }
  closedir(dir);
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return true;
}

}  // namespace

bool IsGeneratedDir(std::string_view name) {
  return std::find(kGeneratedDirs.begin(), kGeneratedDirs.end(), name) != kGeneratedDirs.end();
}

bool SourceChangedAfter(const std::string& root, timespec report_time) {
  if (root.empty() || (report_time.tv_sec == 0 && report_time.tv_nsec == 0)) return false;
  struct stat st;
  if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;

  // Depth first, in name order, without recursion: each level keeps its
  // entries and the index of the next one to visit.
  struct Level {
    std::string path;
    std::vector<Entry> entries;
    size_t next = 0;
  };
  size_t visited = 1;  // the root
  std::vector<Level> stack;
  stack.push_back(Level{root, {}, 0});
  if (!ReadDirectory(root, kFreshnessWalkBudget, stack.back().entries, true)) return false;
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.entries.size()) {
      stack.pop_back();
      continue;
    }
    Entry& e = level.entries[level.next++];
    if (++visited > kFreshnessWalkBudget) return false;  // budget used up: not known to be changed
    if (e.kind == Kind::kRegular) {
      if (Later(e.modified, report_time)) return true;
    } else if (e.kind == Kind::kDirectory && !IsGeneratedDir(e.name)) {
      Level child{workspace::JoinPath(level.path, e.name), {}, 0};
      // A directory that cannot be read is skipped.
      if (ReadDirectory(child.path, kFreshnessWalkBudget - visited, child.entries)) stack.push_back(std::move(child));
    }
  }
  return false;
}

}  // namespace kelvra::audit
