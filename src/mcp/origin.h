#pragma once
// Which browser origins may talk to "/mcp". A page may reach the MCP endpoint
// only when it was served from this machine: the origin's host name must be
// exactly "localhost", "127.0.0.1" or "::1", whatever its scheme and port.
// Requests without an Origin (agents, scripts) always pass.

#include <string_view>

namespace kelvra::mcp {

bool OriginAllowed(std::string_view origin_header);

}  // namespace kelvra::mcp
