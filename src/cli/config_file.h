#pragma once
// Reading and replacing the files that the install command shares with other
// programs (agent configuration, the executable copies).
//
// A replacement is written to a temporary file beside the file it replaces,
// flushed to disk and renamed over it, so a crash leaves either the old file
// or the new one, never half of one. Callers that want a linked file to stay
// a link resolve the path first (ResolveLinkChain) and replace the target.

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"

namespace kelvra::cli {

// The file a path finally names after following symbolic links (the path
// itself when it is not a link). The end of the chain need not exist.
// Errors: a chain of more than 40 links, or a link that cannot be read.
StatusOr<std::string> ResolveLinkChain(const std::string& path);

// The whole file, or nullopt when it does not exist. A file larger than
// `max_bytes` is refused ("larger than N bytes"); errors carry the system's
// reason without the path.
StatusOr<std::optional<std::string>> ReadFileBounded(const std::string& path, size_t max_bytes);

// Creates the folder and its missing parents, each new one with exactly
// `mode` (whatever the umask). Errors read "mkdir <folder>: <reason>".
Status MakeDirectories(const std::string& folder, mode_t mode);

struct ReplaceOptions {
  // Mode of a file that does not exist yet; an existing file keeps its own
  // mode (and, when we may, its owner).
  mode_t new_file_mode = 0644;
  // When set, the file gets exactly this mode, new or not.
  std::optional<mode_t> force_mode;
};

// Replaces the file at `path` (not following a link there) with `content`.
// The folder must exist.
Status ReplaceFile(const std::string& path, std::string_view content, const ReplaceOptions& options);

// The same with the bytes read from `source_fd` until its end.
Status ReplaceFileFromDescriptor(const std::string& path, int source_fd, const ReplaceOptions& options);

std::string DirName(const std::string& path);
std::string BaseName(const std::string& path);
std::string JoinPath(const std::string& folder, const std::string& name);
std::string ErrnoText(int error);

}  // namespace kelvra::cli
