#include "audit/freshness.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "audit/newer_file_check.h"
#include "workspace/paths.h"

namespace kelvra::audit {
namespace {

constexpr std::array<std::string_view, 16> kGeneratedDirs = {
    ".git",        ".mypy_cache", ".observe", ".pytest_cache", ".ruff_cache",  ".tox",   ".venv",  ".vscode-test",
    "__pycache__", "build",       "coverage", "dist",          "node_modules", "target", "vendor", "venv"};

enum class Kind { kDirectory, kRegular, kOther };

struct Entry {
  std::string name;
  Kind kind = Kind::kOther;
  bool stat_done = false;  // the listing had to stat it to learn its kind
  timespec modified{};
};

bool Later(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// The entries of one directory in name order, at most `max_entries` of them
// (the walk never visits more), and its open handle for the stats of its
// files; null when the directory cannot be read. The kind comes from the
// listing; only entries the file system does not type are stat'ed here.
// Only the root may be reached through a symbolic link.
std::shared_ptr<const DirHandle> ReadDirectory(const std::string& path, size_t max_entries, std::vector<Entry>& out,
                                               bool is_root = false) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (is_root ? 0 : O_NOFOLLOW));
  if (fd < 0) return nullptr;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return nullptr;
  }
  auto handle = std::make_shared<const DirHandle>(dir);
  while (out.size() < max_entries) {
    errno = 0;
    const dirent* d = readdir(dir);
    if (d == nullptr) break;
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    Entry e{std::string(name)};
    if (d->d_type == DT_REG) {
      e.kind = Kind::kRegular;
    } else if (d->d_type == DT_DIR) {
      e.kind = Kind::kDirectory;
    } else if (d->d_type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        e.stat_done = true;
        if (S_ISREG(st.st_mode)) {
          e.kind = Kind::kRegular;
          e.modified = st.st_mtim;
        } else if (S_ISDIR(st.st_mode)) {
          e.kind = Kind::kDirectory;
        }
      }
    }
    out.push_back(std::move(e));
  }
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return handle;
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
  // entries, the index of the next one to visit and the names of the regular
  // files visited but not yet handed to the check. The walk alone decides
  // which entries fit in the budget; the check then answers for exactly
  // those files, whichever thread stats them.
  struct Level {
    std::string path;
    std::shared_ptr<const DirHandle> dir;
    std::vector<Entry> entries;
    size_t next = 0;
    std::vector<std::string> files;
  };
  NewerFileCheck check(report_time);
  auto hand_over = [&](Level& level) {
    if (!level.files.empty()) check.Add(level.dir, std::exchange(level.files, {}));
  };
  size_t visited = 1;  // the root
  std::vector<Level> stack;
  stack.push_back(Level{root});
  stack.back().dir = ReadDirectory(root, kFreshnessWalkBudget, stack.back().entries, true);
  if (!stack.back().dir) return false;
  while (!stack.empty() && !check.found()) {
    Level& level = stack.back();
    if (level.next == level.entries.size()) {
      hand_over(level);
      stack.pop_back();
      continue;
    }
    Entry& e = level.entries[level.next++];
    if (++visited > kFreshnessWalkBudget) break;  // budget used up: what was visited decides
    if (e.kind == Kind::kRegular) {
      if (!e.stat_done) {
        level.files.push_back(std::move(e.name));
      } else if (Later(e.modified, report_time)) {
        return true;
      }
    } else if (e.kind == Kind::kDirectory && !IsGeneratedDir(e.name)) {
      Level child{workspace::JoinPath(level.path, e.name)};
      // A directory that cannot be read is skipped.
      child.dir = ReadDirectory(child.path, kFreshnessWalkBudget - visited, child.entries);
      if (child.dir) {
        hand_over(level);  // its files so far can be checked while the walk goes deeper
        stack.push_back(std::move(child));
      }
    }
  }
  for (Level& level : stack) hand_over(level);
  return check.Finish();
}

}  // namespace kelvra::audit
