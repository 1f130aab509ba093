#include "mcp/origin.h"

#include <optional>

#include "base/strings.h"
#include "net/origin.h"

namespace kelvra::mcp {

bool OriginAllowed(std::string_view origin_header) {
  const std::string_view origin = TrimSpace(origin_header);
  if (origin.empty()) return true;
  const std::optional<net::OriginParts> parts = net::ParseOrigin(origin);
  if (!parts) return false;
  // Any scheme (editor webviews have their own), but only these host names
  // exactly: no case folding, no other 127.x address.
  return parts->host == "localhost" || parts->host == "127.0.0.1" || parts->host == "::1";
}

}  // namespace kelvra::mcp
