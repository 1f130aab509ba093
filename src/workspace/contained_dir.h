#pragma once
// Reads files of the developer's workspace without ever leaving it. The
// workspace root is opened once as a directory handle; every path is then
// resolved beneath that handle, so ".." and relative symbolic links may move
// around inside the workspace but never out of it (a link with an absolute
// target is refused wherever it points). Only regular files are read,
// opened without blocking (a FIFO or a device in place of a file cannot hold
// a thread), and never more than the caller's limit plus one byte.
//
// Refusals are logged under the caller's tag with the file's base name only;
// what callers put into responses never holds a full path.

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "base/status.h"

namespace kelvra::workspace {

// How paths are resolved beneath the root. kAuto uses the kernel's
// confinement (openat2 with RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS) where it
// exists and a component-by-component walk elsewhere; the other two force one
// way (for tests).
enum class Resolution { kAuto, kKernel, kWalk };

struct ReadResult {
  // kNotFound: no such file. kInvalidArgument: refused, being outside the
  // workspace or not a regular file, or the root cannot be opened (logged).
  // kTooLarge: over the limit. kInternal: unreadable, with the system's
  // reason as the message, without any path.
  Status status;
  std::string bytes;
  timespec modified{};  // of the file read
  // kTooLarge: the size the file reported, or -1 when it grew past the limit
  // while being read.
  int64_t size = 0;
};

class ContainedDir {
 public:
  // `root` may be empty: then every read is refused as missing. `log_tag` is
  // e.g. "[audit]".
  ContainedDir(std::string root, std::string log_tag, Resolution resolution = Resolution::kAuto);
  ~ContainedDir();
  ContainedDir(const ContainedDir&) = delete;
  ContainedDir& operator=(const ContainedDir&) = delete;

  // The regular file at `path` (relative to the process, like the root), at
  // most `limit` bytes.
  ReadResult Read(std::string_view path, size_t limit);
  // True when `path` is a regular file inside the workspace.
  bool IsRegularFile(std::string_view path);

 private:
  // The path relative to the root, or empty (logged) when it lies outside.
  std::string Contain(std::string_view path);
  // The root handle, opened on first use; -1 (logged once) when it fails.
  int RootFd();
  // An open descriptor of `rel` beneath the root, or -1 with errno set.
  int OpenBeneath(const std::string& rel, int flags);

  const std::string root_;
  const std::string tag_;
  const Resolution resolution_;
  int root_fd_ = -1;
  bool root_tried_ = false;
};

// Resolves `rel` beneath the directory `dir_fd` and opens it with `flags`
// (O_CLOEXEC is added), refusing absolute paths, ".." above the directory and
// symbolic links that lead outside with EXDEV. -1 with errno set on failure.
int OpenBeneath(int dir_fd, const std::string& rel, int flags, Resolution resolution);

// A short text for an errno value of OpenBeneath ("path escapes the
// workspace" for EXDEV).
std::string OpenErrorText(int err);

}  // namespace kelvra::workspace
