/*
 * Opens files by a path relative to a workspace root so that neither the path nor any symbolic
 * link on it resolves outside that root. OpenBeneath prefers openat2 with RESOLVE_BENEATH and,
 * unless the kernel was demanded, falls back to a user-space walk when the call is unknown or
 * filtered; that outcome is remembered process-wide in kernel_beneath. ContainedDir adds a lazily
 * opened root descriptor, a textual check that the path lies under the root, and logging of
 * refusals; Read and IsRegularFile run those steps in that order before opening.
 */
#include "workspace/contained_dir.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <optional>
#include <vector>

#include "base/logger.h"
#include "workspace/paths.h"

namespace kelvra::workspace {
namespace {

// Same bound as the kernel's own symbolic link resolution.
constexpr int kMaxSymlinks = 40;

// 1 once openat2 worked, 0 once the kernel (or a sandbox) refused it as
// unknown, -1 before the first try.
std::atomic<int> kernel_beneath{-1};

// RESOLVE_BENEATH makes the kernel fail with EXDEV on any step, ".." or an absolute link included,
// that would leave dir_fd; magic links such as those under /proc are refused too.
int OpenBeneathKernel(int dir_fd, const std::string& rel, int flags) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(syscall(SYS_openat2, dir_fd, rel.c_str(), &how, sizeof how));
}

// Adds the non-empty elements of path, so repeated and trailing slashes vanish ("a//b/" gives "a",
// "b"); with front set they keep their order ahead of what is pending, which is how a link target
// is walked before the rest of the path.
void SplitInto(std::string_view path, std::deque<std::string>& out, bool front) {
  std::vector<std::string> parts;
  size_t i = 0;
  // After a trailing slash i equals path.size(); find then returns npos, end equals i, and nothing
  // more is added.
  while (i <= path.size()) {
    const size_t slash = path.find('/', i);
    const size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > i) parts.emplace_back(path.substr(i, end - i));
    if (slash == std::string_view::npos) break;
    i = slash + 1;
  }
  if (front) {
    out.insert(out.begin(), parts.begin(), parts.end());
  } else {
    out.insert(out.end(), parts.begin(), parts.end());
  }
}

// Closes what it holds on every way out.
class FdStack {
 public:
  ~FdStack() {
    for (int fd : fds_) close(fd);
  }
  bool empty() const { return fds_.empty(); }
  // With nothing pushed the walk stands at the root, passed in as base.
  int top(int base) const { return fds_.empty() ? base : fds_.back(); }
  void push(int fd) { fds_.push_back(fd); }
  // Callers check empty() first; popping the root itself is handled as an escape instead.
  void pop() {
    close(fds_.back());
    fds_.pop_back();
  }

 private:
  std::vector<int> fds_;
};

int Fail(int err) {
  errno = err;
  return -1;
}

// An empty name makes readlinkat read the link the O_PATH descriptor refers to. A result that
// fills the whole 4096-byte buffer may be cut short, so it is refused like a failure.
std::optional<std::string> ReadLinkOf(int link_fd) {
  std::string target(4096, '\0');
  const ssize_t n = readlinkat(link_fd, "", target.data(), target.size());
  if (n < 0 || static_cast<size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<size_t>(n));
  return target;
}

// Walks the path one element at a time, holding a descriptor of every
// directory passed, so ".." returns to where the walk came from and can never
// climb above `dir_fd`. Symbolic links are read and their targets walked the
// same way; absolute targets are refused.
int OpenBeneathWalk(int dir_fd, const std::string& rel, int flags) {
  // An absolute path would ignore dir_fd, so it counts as an escape with EXDEV, as openat2 reports
  // it.
  if (IsAbsolute(rel)) return Fail(EXDEV);
  std::deque<std::string> pending;
  SplitInto(rel, pending, false);
  FdStack dirs;
  int links = 0;
  while (!pending.empty()) {
    const std::string element = std::move(pending.front());
    pending.pop_front();
    if (element == ".") continue;
    if (element == "..") {
      // ".." with no directory pushed would climb above dir_fd.
      if (dirs.empty()) return Fail(EXDEV);
      dirs.pop();
      continue;
    }
    const int parent = dirs.top(dir_fd);
    // O_PATH with O_NOFOLLOW opens a link itself, not its target, so fstat below can see that it
    // is a link; on failure openat's errno goes to the caller unchanged.
    const int fd = openat(parent, element.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0) {
      const int err = errno;
      close(fd);
      return Fail(err);
    }
    if (S_ISLNK(st.st_mode)) {
      const std::optional<std::string> target = ReadLinkOf(fd);
      close(fd);
      // Links are counted over the whole walk, so a loop of links ends with ELOOP after
      // kMaxSymlinks reads.
      if (++links > kMaxSymlinks) return Fail(ELOOP);
      if (!target) return Fail(EIO);
      if (target->empty()) return Fail(ENOENT);
      if (IsAbsolute(*target)) return Fail(EXDEV);
      // A relative target resolves from the directory holding the link, still on top of the stack:
      // walking "a/l/c" with l pointing to "../x" continues with "..", "x", "c" from inside a.
      SplitInto(*target, pending, true);
      continue;
    }
    // The last element is opened again from the same parent with the caller's flags; the O_PATH
    // descriptor served only for the type check.
    if (pending.empty()) {
      close(fd);
      // O_NOFOLLOW: a link put in place since the check is refused, not followed.
      return openat(parent, element.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    }
    // A non-directory in the middle, as in "file/x", fails with ENOTDIR as the kernel would.
    if (!S_ISDIR(st.st_mode)) {
      close(fd);
      return Fail(ENOTDIR);
    }
    // The stack now owns fd and closes it on every return.
    dirs.push(fd);
  }
  // The path named a directory (the root itself, or "a/..").
  return openat(dirs.top(dir_fd), ".", flags | O_CLOEXEC);
}

}  // namespace

// kWalk always walks and kKernel only tries openat2; otherwise openat2 is tried until it has once
// been refused as unknown, and the walk is used from then on.
int OpenBeneath(int dir_fd, const std::string& rel, int flags, Resolution resolution) {
  if (resolution == Resolution::kWalk) return OpenBeneathWalk(dir_fd, rel, flags);
  if (resolution == Resolution::kKernel || kernel_beneath.load(std::memory_order_relaxed) != 0) {
    const int fd = OpenBeneathKernel(dir_fd, rel, flags);
    // Success or any other error, such as ENOENT or EXDEV, is the kernel's real answer and marks
    // openat2 as working.
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) {
      kernel_beneath.store(1, std::memory_order_relaxed);
      return fd;
    }
    // With the kernel demanded there is no fallback, and errno stays that of openat2.
    if (resolution == Resolution::kKernel) return -1;
    // ENOSYS or EPERM: an old kernel, or a sandbox that filters the call.
    kernel_beneath.store(0, std::memory_order_relaxed);
  }
  return OpenBeneathWalk(dir_fd, rel, flags);
}

// Gives readable text to the two errors containment produces; every other code uses strerror.
std::string OpenErrorText(int err) {
  switch (err) {
    case EXDEV: return "path escapes the workspace";
    case ELOOP: return "too many levels of symbolic links";
    default: return std::strerror(err);
  }
}

ContainedDir::ContainedDir(std::string root, std::string log_tag, Resolution resolution)
    : root_(std::move(root)), tag_(std::move(log_tag)), resolution_(resolution) {}

ContainedDir::~ContainedDir() {
  if (root_fd_ >= 0) close(root_fd_);
}

// Returns the path relative to root_, or "" as the refusal when it cannot be made relative or
// names the root's parent or anything under it. The check is on text only; links are dealt with
// when opening.
std::string ContainedDir::Contain(std::string_view path) {
  const std::optional<std::string> rel = RelativePath(root_, path);
  if (!rel || *rel == ".." || rel->starts_with("../")) {
    Logf("%s refused %s: outside the workspace", tag_.c_str(), BaseName(path).c_str());
    return "";
  }
  return *rel;
}

// Tried only once: after a failed open every later call gets the same -1 without retrying.
int ContainedDir::RootFd() {
  if (!root_tried_) {
    root_tried_ = true;
    root_fd_ = open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root_fd_ < 0) Logf("%s open workspace root: %s", tag_.c_str(), std::strerror(errno));
  }
  return root_fd_;
}

int ContainedDir::OpenBeneath(const std::string& rel, int flags) {
  const int root = RootFd();
  // With no root descriptor the open fails with EBADF, which Read and IsRegularFile never reach
  // because they check RootFd first.
  if (root < 0) return Fail(EBADF);
  return workspace::OpenBeneath(root, rel, flags, resolution_);
}

ReadResult ContainedDir::Read(std::string_view path, size_t limit) {
  ReadResult result;
  const std::string name = BaseName(path);
  // An empty root means there is no workspace, reported as not found rather than refused.
  if (root_.empty()) {
    result.status = Status::NotFound("no workspace");
    return result;
  }
  const std::string rel = Contain(path);
  if (rel.empty() || RootFd() < 0) {
    result.status = Status::InvalidArgument("refused");
    return result;
  }
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const int fd = OpenBeneath(rel, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    // A missing file is NotFound and not logged; every other failure, escapes included, is logged
    // and reported as refused.
    if (errno == ENOENT) {
      result.status = Status::NotFound("no such file");
    } else {
      Logf("%s refused %s: %s", tag_.c_str(), name.c_str(), OpenErrorText(errno).c_str());
      result.status = Status::InvalidArgument("refused");
    }
    return result;
  }
  // Closes fd on every return below.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};

  struct stat st;
  if (fstat(fd, &st) != 0) {
    result.status = Status::Internal(std::strerror(errno));
    return result;
  }
  if (!S_ISREG(st.st_mode)) {
    Logf("%s refused %s: not a regular file", tag_.c_str(), name.c_str());
    result.status = Status::InvalidArgument("not a regular file");
    return result;
  }
  // The first size check uses fstat, and result.size tells the caller how large the file was.
  if (st.st_size > static_cast<off_t>(limit)) {
    result.status = Status::TooLarge("over the limit");
    result.size = st.st_size;
    return result;
  }
  // One byte over the limit tells a file that grew since fstat from one that
  // fits exactly.
  const size_t want = limit + 1;
  // Sized to the stat size plus one, capped at limit+1, so an unchanged file fits at once: limit
  // 10 and size 4 give 5 bytes, read as 4 and then 0 at the end.
  result.bytes.resize(std::min(want, static_cast<size_t>(st.st_size) + 1));
  size_t got = 0;
  while (got < want) {
    // Grows only if the file grew since fstat, by doubling plus 4096, never past want.
    if (got == result.bytes.size()) result.bytes.resize(std::min(want, result.bytes.size() * 2 + 4096));
    const ssize_t n = read(fd, result.bytes.data() + got, result.bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      Logf("%s read %s: %s", tag_.c_str(), name.c_str(), std::strerror(err));
      // Bytes read so far are dropped, so a failure never returns part of a file.
      result = ReadResult{};
      result.status = Status::Internal(std::strerror(err));
      return result;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  // The file grew past the limit while being read; its final size is unknown, hence -1.
  if (got > limit) {
    result = ReadResult{};
    result.status = Status::TooLarge("over the limit");
    result.size = -1;
    return result;
  }
  result.bytes.resize(got);
  // The time comes from the fstat taken before reading.
  result.modified = st.st_mtim;
  return result;
}

// Opens with O_PATH only, which neither reads the file nor waits on a FIFO, then checks the type;
// refusals other than a missing file are logged.
bool ContainedDir::IsRegularFile(std::string_view path) {
  if (root_.empty()) return false;
  const std::string rel = Contain(path);
  if (rel.empty() || RootFd() < 0) return false;
  const int fd = OpenBeneath(rel, O_PATH);
  if (fd < 0) {
    if (errno != ENOENT) {
      Logf("%s refused %s: %s", tag_.c_str(), BaseName(path).c_str(), OpenErrorText(errno).c_str());
    }
    return false;
  }
  struct stat st;
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  return regular;
}

}  // namespace kelvra::workspace
