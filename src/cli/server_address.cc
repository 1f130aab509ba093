/*
 * Picks the base URL that export and import talk to. A non-blank given value is validated and cut
 * to its origin. Otherwise the MCP URL found through the shared state file is cut to its origin,
 * unless KELVRA_DISABLE_SHARED_ONDREL_DETECTION is non-empty. Failing both, the default address is
 * returned.
 */
#include "cli/server_address.h"

#include <cstdlib>

#include "base/strings.h"
#include "cli/agent_config.h"
#include "cli/shared_state.h"

namespace kelvra::cli {
namespace {

// "http://host:port/anything" → "http://host:port".
std::string Origin(std::string_view url) {
  const size_t scheme = url.find("://");
  const size_t path = scheme == std::string_view::npos ? url.find('/') : url.find('/', scheme + 3);
  return std::string(url.substr(0, path));
}

}  // namespace

StatusOr<std::string> ResolveServerUrl(std::string_view given) {
  given = TrimSpace(given);
  if (!given.empty()) {
    RETURN_IF_ERROR(ValidateSharedUrl(given, "--url"));
    return Origin(given);
  }
  const char* no_detection = std::getenv("KELVRA_DISABLE_SHARED_ONDREL_DETECTION");
  if (no_detection == nullptr || *no_detection == '\0') {
    if (StatusOr<std::string> path = SharedOndrelStatePath(); path.ok()) {
      if (auto mcp = DetectSharedOndrelUrlFromStateFile(*path, DefaultHealthGetter())) return Origin(*mcp);
    }
  }
  return std::string(kDefaultServerUrl);
}

}  // namespace kelvra::cli
