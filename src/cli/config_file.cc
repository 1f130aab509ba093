/*
 * Replaces files atomically and reads them with a size limit, alongside small string-only path
 * helpers. Replace does the shared work. It creates a hidden temporary beside the target with
 * mkostemp, sets the mode and, where possible, the owner, and runs a caller-supplied fill that
 * writes the bytes. It then fsyncs the temporary, renames it over the target and fsyncs the
 * folder. ReplaceFile and ReplaceFileFromDescriptor differ only in the fill they pass. Descriptor
 * closes whatever it still owns when it leaves scope, so every early return releases its file.
 */
#include "cli/config_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "base/strings.h"

namespace kelvra::cli {
namespace {

// Limits ResolveLinkChain's loop, which runs 41 times: a chain of 40 links resolves, and a 41st
// link is followed and then answered with ELOOP.
constexpr int kMaxLinkHops = 40;

// Owns one descriptor, where -1 means none; copying is deleted so that each descriptor is closed
// exactly once.
struct Descriptor {
  int fd = -1;
  explicit Descriptor(int f) : fd(f) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  // Hands the descriptor to the caller so the destructor skips it; Replace uses this to close the
  // file itself and check what close returns.
  int Release() {
    const int f = fd;
    fd = -1;
    return f;
  }
};

// Loops because write may accept fewer bytes than asked, dropping each written prefix from the
// view; EINTR retries, and empty data returns Ok without a call.
Status WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::Error(ErrnoText(errno));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Status::Ok();
}

// Writes a temporary file beside `path` through `fill`, gives it its mode,
// flushes it and renames it over `path`. The temporary file never outlives
// this call.
Status Replace(const std::string& path, const ReplaceOptions& options, const std::function<Status(int)>& fill) {
  // lstat does not follow a link, so a link, a missing file or a non-regular file all count as not
  // existing; new_file_mode then applies and the rename replaces the link itself.
  struct stat existing;
  const bool exists = ::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  // 07777 keeps the permission, setuid, setgid and sticky bits and drops the type bits, e.g.
  // st_mode 0100640 gives 0640.
  mode_t mode = exists ? (existing.st_mode & 07777) : options.new_file_mode;
  if (options.force_mode) mode = *options.force_mode;

  // For "/etc/app/conf" this gives "/etc/app/.conf.tmp-XXXXXX"; staying in the same folder keeps
  // the later rename on one filesystem, and mkostemp rewrites the X's in place inside temp's
  // buffer.
  std::string temp = JoinPath(DirName(path), "." + BaseName(path) + ".tmp-XXXXXX");
  Descriptor file(::mkostemp(temp.data(), O_CLOEXEC));
  if (file.fd < 0) return Status::Error("create temporary file beside " + path + ": " + ErrnoText(errno));
  bool renamed = false;
  // Holds references, so it sees renamed turn true; every return before a successful rename,
  // including a failing fill, unlinks the temporary.
  struct RemoveUnlessRenamed {
    const std::string& temp;
    const bool& renamed;
    ~RemoveUnlessRenamed() {
      if (!renamed) ::unlink(temp.c_str());
    }
  } cleanup{temp, renamed};

  // The mode first, so the content is never readable more widely than the
  // file it replaces.
  if (::fchmod(file.fd, mode) != 0) return Status::Error("chmod " + temp + ": " + ErrnoText(errno));
  if (exists && (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid())) {
    // Best effort: only a privileged install can give the file back to its owner.
    (void)!::fchown(file.fd, existing.st_uid, existing.st_gid);
  }
  if (Status s = fill(file.fd); !s.ok()) return s.Wrap("write " + temp);
  // Flushes the data before the rename so that, after a crash, the target name cannot point at
  // content not yet on disk.
  if (::fsync(file.fd) != 0) return Status::Error("write " + temp + ": " + ErrnoText(errno));
  // Release comes first so the destructor does not close the descriptor a second time, and close's
  // own error is reported.
  if (::close(file.Release()) != 0) return Status::Error("close " + temp + ": " + ErrnoText(errno));
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    return Status::Error("rename " + temp + " " + path + ": " + ErrnoText(errno));
  }
  // From here the cleanup guard leaves the file alone, since it now carries the target's name.
  renamed = true;
  // The rename itself on disk too; a failure here loses nothing already written.
  Descriptor folder(::open(DirName(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd >= 0) ::fsync(folder.fd);
  return Status::Ok();
}

}  // namespace

std::string ErrnoText(int error) { return std::strerror(error); }

// Examples: "a/b" gives "a", "a//b" gives "a", "/b" gives "/", and "b" gives ".".
std::string DirName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  size_t end = slash;
  while (end > 0 && path[end - 1] == '/') --end;
  return end == 0 ? "/" : path.substr(0, end);
}

// Trailing slashes are dropped before the split, so "a/b/" gives "b" and "b" gives "b".
std::string BaseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// An empty folder gives the bare name, and a folder already ending in '/' is not doubled: "/" with
// "x" gives "/x".
std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// Stops at the first path that lstat cannot read (such as a missing one) or that is not a link, so
// the end of the chain need not exist. A relative target is taken against the link's folder, e.g.
// "/etc/a" pointing to "b/c" becomes "/etc/b/c".
StatusOr<std::string> ResolveLinkChain(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat info;
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    std::string target(4096, '\0');
    const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0) return Status::Error("readlink " + current + ": " + ErrnoText(errno));
    // readlink filling the whole 4096-byte buffer may mean the text was cut, so that case is
    // refused.
    if (static_cast<size_t>(n) >= target.size()) return Status::Error("readlink " + current + ": link text too long");
    target.resize(static_cast<size_t>(n));
    current = !target.empty() && target.front() == '/' ? target : JoinPath(DirName(current), target);
  }
  return Status::Error("resolve " + path + ": " + ErrnoText(ELOOP));
}

// fstat checks the type of the descriptor already open, so the file checked is the file read. A
// total of exactly max_bytes is accepted: with a max of 100, a 100-byte file reads and a 101-byte
// file fails.
StatusOr<std::optional<std::string>> ReadFileBounded(const std::string& path, size_t max_bytes) {
  // O_NONBLOCK: a FIFO put where a configuration file belongs must not hang us.
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return Status::Error(ErrnoText(errno));
  }
  struct stat info;
  if (::fstat(file.fd, &info) != 0) return Status::Error(ErrnoText(errno));
  if (S_ISDIR(info.st_mode)) return Status::Error(ErrnoText(EISDIR));
  if (!S_ISREG(info.st_mode)) return Status::Error("not a regular file");
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(file.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::Error(ErrnoText(errno));
    if (n == 0) break;
    if (text.size() + static_cast<size_t>(n) > max_bytes) {
      return Status::Error(StrFormat("larger than %zu bytes", max_bytes));
    }
    text.append(buf, static_cast<size_t>(n));
  }
  return std::optional<std::string>(std::move(text));
}

// stat follows links, so a link to a folder counts as existing, and an existing folder keeps its
// mode. The recursion climbs until some ancestor exists; "/" and "." are their own DirName, which
// ends it.
Status MakeDirectories(const std::string& folder, mode_t mode) {
  struct stat info;
  if (::stat(folder.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return Status::Ok();
    return Status::Error("mkdir " + folder + ": " + ErrnoText(ENOTDIR));
  }
  const std::string parent = DirName(folder);
  if (parent != folder) {
    RETURN_IF_ERROR(MakeDirectories(parent, mode));
  }
  if (::mkdir(folder.c_str(), mode) != 0) {
    // EEXIST with a folder now present means another process created it first, which counts as
    // success.
    if (errno == EEXIST && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return Status::Ok();
    return Status::Error("mkdir " + folder + ": " + ErrnoText(errno));
  }
  // mkdir's mode passes through the umask; the documented mode is exact.
  if (::chmod(folder.c_str(), mode) != 0) return Status::Error("chmod " + folder + ": " + ErrnoText(errno));
  return Status::Ok();
}

Status ReplaceFile(const std::string& path, std::string_view content, const ReplaceOptions& options) {
  // content is captured by reference, which holds because the lambda runs only inside Replace.
  return Replace(path, options, [&](int fd) { return WriteAll(fd, content); });
}

// A read error ends the fill before the rename, so the target keeps its old content; the source is
// read from its current offset to its end.
Status ReplaceFileFromDescriptor(const std::string& path, int source_fd, const ReplaceOptions& options) {
  return Replace(path, options, [&](int fd) -> Status {
    char buf[1 << 16];
    for (;;) {
      const ssize_t n = ::read(source_fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Status::Error("read source: " + ErrnoText(errno));
      if (n == 0) return Status::Ok();
      RETURN_IF_ERROR(WriteAll(fd, std::string_view(buf, static_cast<size_t>(n))));
    }
  });
}

}  // namespace kelvra::cli
