#pragma once
// The shared state file: where a running server can be reached and with
// which control token, for other local tools of the same user (the install
// command reads it). One JSON object in ~/.kelvra/shared-ondrel.json,
// indented by two blanks, with a final line break.
//
// Writes are atomic: a temporary file in the same folder, made 0600 before
// anything is written, renamed over the old file; the folder is 0700.
// Publishing and clearing both hold an exclusive flock on a lock file beside
// the state file, so a server that shuts down can never remove a file that a
// newer server has just published: clearing reads, compares and removes
// under that lock. A killed server leaves its file; the next one replaces it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "base/timestamp.h"

namespace kelvra::cli {

struct SharedOndrelState {
  std::string base_url;       // "http://host:port"
  std::string control_token;  // trimmed KELVRA_CONTROL_TOKEN
  std::string health_url;     // base URL + "/api/health"
  std::string mcp_url;        // base URL + "/mcp"
  int64_t pid = 0;
  Timestamp updated_at;  // written, not read back

  bool SameServer(const SharedOndrelState& other) const {
    return pid == other.pid && mcp_url == other.mcp_url && health_url == other.health_url;
  }
};

// The record for a server on `host` and `port`: an unspecified host ("",
// "::", "[::]", "0.0.0.0") is published as 127.0.0.1, an IPv6 host in
// brackets; the control token comes from the environment.
SharedOndrelState BuildSharedOndrelState(std::string_view host, std::string_view port, int64_t pid, Timestamp now);

// ~/.kelvra/shared-ondrel.json; fails when the home folder is unknown.
StatusOr<std::string> SharedOndrelStatePath();

std::string EncodeSharedOndrelState(const SharedOndrelState& state);
Status WriteSharedOndrelState(const std::string& path, const SharedOndrelState& state);
// nullopt when the file does not exist; unknown keys are ignored.
StatusOr<std::optional<SharedOndrelState>> ReadSharedOndrelState(const std::string& path);
// Removes the file only while it still describes `written` (same pid, MCP
// URL and health URL); a missing file is success.
Status ClearSharedOndrelStateIfOwned(const std::string& path, const SharedOndrelState& written);

}  // namespace kelvra::cli
