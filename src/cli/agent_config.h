#pragma once
// Writing kelvra's entry into an AI coding agent's MCP client configuration,
// and finding a running shared kelvra to point agents at.
//
// JSON files get one object, "kelvra", under the target's servers key; every
// other key and server stays (numbers exactly as written), the document is
// written back with sorted keys and two-blank indentation. The Codex TOML
// file gets a managed block between two marker comments at its end; the
// user's own content around it is kept byte for byte, except kelvra's own
// hand-written [mcp_servers.kelvra] tables, which the block replaces.
// Files are replaced through a temporary file and a rename, keeping the
// existing file's mode (0644 for a new one); a linked file stays a link.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "cli/agent_config_json.h"

namespace kelvra::cli {

struct McpConfigTarget {
  std::string format;  // "json" or "toml"
  std::string path;    // the configuration file
  std::string servers_key;
  bool include_local_type = false;   // "type": "stdio" in a local entry
  bool include_remote_type = false;  // "type": "http" in a shared entry
  // Keys of an existing "kelvra" entry that survive a rewrite; the second
  // list only when the new entry has the same non-empty "url".
  std::vector<std::string> preserve_fields;
  std::vector<std::string> preserve_same_url_fields;
};

inline constexpr std::string_view kCodexBeginMarker = "# BEGIN KELVRA MCP CONFIG";
inline constexpr std::string_view kCodexEndMarker = "# END KELVRA MCP CONFIG";

// Writes the entry: a local process (`executable`, no arguments) when
// `shared_url` is empty, else the shared server's URL.
Status ConfigureMcp(const McpConfigTarget& target, const std::string& executable, const std::string& shared_url);

// The entry for a JSON configuration.
ConfigValue::Object McpServerEntry(const McpConfigTarget& target, const std::string& executable,
                                   const std::string& shared_url);

Status UpsertJsonMcpServer(const std::string& path, const std::string& servers_key, ConfigValue::Object entry,
                           const std::vector<std::string>& preserve_fields,
                           const std::vector<std::string>& preserve_same_url_fields);

// Exactly one of `url` and `command` is set.
Status UpsertCodexMcpServer(const std::string& path, const std::string& url, const std::string& command,
                            const std::vector<std::string>& args);

std::string RenderCodexManagedBlock(const std::string& url, const std::string& command,
                                    const std::vector<std::string>& args);
std::string RemoveCodexManagedBlock(std::string_view content);
std::string RemoveCodexServerSections(std::string_view content);
// A TOML basic string: quotes, backslashes and control characters escaped.
std::string QuoteToml(std::string_view value);
std::string RenderTomlStringArray(const std::vector<std::string>& items);

// Checks that `raw` is an http or https URL with a host; `label` names it in
// messages ("invalid --shared-url: ftp://host must use http or https").
Status ValidateSharedUrl(std::string_view raw, std::string_view label);
// The checked URL with its path ending in /mcp: trailing slashes dropped, an
// empty path becomes /mcp, any other path not ending in /mcp gets it appended.
StatusOr<std::string> NormalizeSharedUrl(std::string_view raw, std::string_view label);

// One GET of a health URL. The getter applies its own time-out and bounds
// the body it keeps; a transport failure is an error.
struct HttpAnswer {
  long status = 0;
  std::string body;
};
using HealthGetter = std::function<StatusOr<HttpAnswer>(const std::string& url)>;
// Over HTTP(S) without a proxy or redirects, 750 ms per request, bodies up
// to 1 MiB.
HealthGetter DefaultHealthGetter();

inline constexpr std::string_view kDefaultSharedHealthUrl = "http://127.0.0.1:3000/api/health";
inline constexpr std::string_view kDefaultSharedMcpUrl = "http://127.0.0.1:3000/mcp";

// The MCP URL of a kelvra answering at `health_url`: only a 200 answer whose
// "kind" is "kelvra" and "apiVersion" is "v1" counts; its endpoints.mcp, or
// the default MCP URL when that is empty.
std::optional<std::string> DetectSharedOndrelUrl(const std::string& health_url, const HealthGetter& get);
// Through the health URL in the state file; nothing when the file is
// missing, unreadable or names no health URL.
std::optional<std::string> DetectSharedOndrelUrlFromStateFile(const std::string& state_path, const HealthGetter& get);
// The state file first, then the default health URL.
std::optional<std::string> DetectConfiguredSharedOndrelUrl(
    const std::string& state_path, const HealthGetter& get,
    const std::string& default_health_url = std::string(kDefaultSharedHealthUrl));

}  // namespace kelvra::cli
