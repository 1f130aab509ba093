#include "audit/git_commit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "base/strings.h"
#include "workspace/paths.h"

namespace kelvra::audit {
namespace {

using workspace::IsAbsolute;
using workspace::JoinPath;

// HEAD, loose refs, ".git" and "commondir" files hold one short line.
constexpr size_t kSmallFileLimit = 64 * 1024;
// packed-refs grows with the number of branches and tags; beyond this much
// the rest is not searched.
constexpr size_t kPackedRefsLimit = 64u << 20;

// At most `limit` bytes of a regular file; nullopt when it is missing or not
// a regular file. Opened without blocking, so a FIFO cannot hold the caller.
std::optional<std::string> ReadRegularFile(const std::string& path, size_t limit) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string data;
    data.resize(std::min(limit, static_cast<size_t>(st.st_size)));
    size_t got = 0;
    while (got < data.size()) {
      const ssize_t n = read(fd, data.data() + got, data.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    data.resize(got);
    out = std::move(data);
  }
  close(fd);
  return out;
}

std::string GitDir(const std::string& root) {
  const std::string dot_git = JoinPath(root, ".git");
  struct stat st;
  if (stat(dot_git.c_str(), &st) != 0) return "";
  if (S_ISDIR(st.st_mode)) return dot_git;
  if (!S_ISREG(st.st_mode)) return "";
  // A linked work tree or a submodule: ".git" is a file naming the directory.
  const std::optional<std::string> content = ReadRegularFile(dot_git, kSmallFileLimit);
  if (!content) return "";
  std::string_view target = TrimSpace(*content);
  if (StartsWith(target, "gitdir:")) target = TrimSpace(target.substr(7));
  if (target.empty()) return "";
  return IsAbsolute(target) ? std::string(target) : JoinPath(root, target);
}

std::string CommonDir(const std::string& git_dir) {
  const std::optional<std::string> content = ReadRegularFile(JoinPath(git_dir, "commondir"), kSmallFileLimit);
  if (!content) return "";
  const std::string_view dir = TrimSpace(*content);
  if (dir.empty()) return "";
  return IsAbsolute(dir) ? workspace::CleanPath(dir) : JoinPath(git_dir, dir);
}

// Scans packed-refs line by line ("<commit> <ref>"; "#" comments and "^"
// peeled tags skipped) without holding the whole file.
std::string PackedRef(const std::string& dir, std::string_view ref) {
  const int fd = open(JoinPath(dir, "packed-refs").c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return "";
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return "";
  }
  std::string found;
  std::string pending;
  char chunk[64 * 1024];
  size_t total = 0;
  bool done = false;
  while (!done && total < kPackedRefsLimit) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      done = true;  // the last line may lack its line break
      pending += '\n';
    } else {
      total += static_cast<size_t>(n);
      pending.append(chunk, static_cast<size_t>(n));
    }
    size_t start = 0;
    for (size_t eol = pending.find('\n'); eol != std::string::npos; eol = pending.find('\n', start)) {
      const std::string_view line = TrimSpace(std::string_view(pending).substr(start, eol - start));
      start = eol + 1;
      if (line.empty() || line[0] == '#' || line[0] == '^') continue;
      const size_t space = line.find(' ');
      if (space == std::string_view::npos || TrimSpace(line.substr(space + 1)) != ref) continue;
      found = SanitizeCommit(line.substr(0, space));
      done = true;
      break;
    }
    pending.erase(0, start);
    // No ref line is this long: drop it rather than hold it.
    if (pending.size() > sizeof chunk) pending.clear();
  }
  close(fd);
  return found;
}

std::string LookUpRef(const std::string& dir, std::string_view ref) {
  if (dir.empty()) return "";
  if (std::optional<std::string> loose = ReadRegularFile(JoinPath(dir, ref), kSmallFileLimit)) {
    if (std::string commit = SanitizeCommit(*loose); !commit.empty()) return commit;
  }
  return PackedRef(dir, ref);
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string SanitizeCommit(std::string_view text) {
  const std::string_view t = TrimSpace(text);
  if (t.size() < 7 || t.size() > 64) return "";
  for (char c : t) {
    if (!IsHexDigit(c)) return "";
  }
  return ToLowerAscii(t);
}

bool CommitsDiffer(std::string_view a, std::string_view b) {
  const std::string x = SanitizeCommit(a);
  const std::string y = SanitizeCommit(b);
  if (x.empty() || y.empty()) return false;
  const std::string& shorter = x.size() <= y.size() ? x : y;
  const std::string& longer = x.size() <= y.size() ? y : x;
  return !StartsWith(longer, shorter);
}

std::string WorkspaceCommit(const std::string& root) {
  const std::string git_dir = GitDir(root);
  if (git_dir.empty()) return "";
  const std::optional<std::string> head_file = ReadRegularFile(JoinPath(git_dir, "HEAD"), kSmallFileLimit);
  if (!head_file) return "";
  const std::string_view head = TrimSpace(*head_file);
  if (!StartsWith(head, "ref:")) return SanitizeCommit(head);
  const std::string_view ref = TrimSpace(head.substr(4));
  if (ref.empty() || ref.find("..") != std::string_view::npos) return "";
  if (std::string commit = LookUpRef(git_dir, ref); !commit.empty()) return commit;
  return LookUpRef(CommonDir(git_dir), ref);
}

}  // namespace kelvra::audit
