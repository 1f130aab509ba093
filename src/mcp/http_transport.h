#pragma once
// The MCP endpoint at "/mcp" on the main listener (streamable HTTP):
//
//   POST    one JSON-RPC message; "initialize" opens a session whose id comes
//           back in "Mcp-Session-Id". Notifications answer 202 with no body.
//   GET     a keep-alive event stream: ": connected", then ": keepalive"
//           every 30 s until the client goes away. No messages travel on it.
//   DELETE  ends the session named by "Mcp-Session-Id".
//   OPTIONS the CORS preflight, from any origin.
//
// Sessions carry no state and are optional: a request without the header is
// always served, one naming an unknown session gets 404. A session unused
// for a day is forgotten, and of more than 1000 sessions the least recently
// used go first, so clients that never say goodbye cost nothing lasting
// (their next request gets 404 and they initialize again). GET, POST and
// DELETE from a browser page are refused (403) unless the page was served
// from localhost, 127.0.0.1 or [::1] (see origin.h). "/mcp" applies this
// rule itself, so the main listener's own origin guard must not stand in
// front of it.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "mcp/dispatcher.h"
#include "net/router.h"
#include "store/store.h"

namespace kelvra::mcp {

inline constexpr std::chrono::seconds kKeepAliveInterval{30};
// Largest POST body; a larger one is answered as undecodable.
inline constexpr size_t kMaxMessageBytes = 1u << 20;
inline constexpr std::chrono::hours kSessionIdleTimeout{24};
inline constexpr size_t kMaxSessions = 1000;

struct HttpTransportOptions {
  std::chrono::milliseconds keepalive_interval = kKeepAliveInterval;
  // A session not used for this long is forgotten.
  std::chrono::milliseconds session_idle_timeout = kSessionIdleTimeout;
  // Sessions kept at most; beyond it the least recently used is forgotten.
  size_t max_sessions = kMaxSessions;
  // The clock of session use; the steady clock when empty.
  std::function<std::chrono::steady_clock::time_point()> now;
};

// Adds "GET /mcp", "POST /mcp", "DELETE /mcp" and "OPTIONS /mcp" to
// `router`, over a dispatcher of their own and an empty session set.
void Register(net::Router& router, std::shared_ptr<store::Store> store, DispatcherOptions options,
              HttpTransportOptions transport = {});

// 32 lowercase hex digits of 16 random bytes; "fallback-<unix nanos>" (with
// a log line) when the random source fails.
std::string GenerateSessionId();

}  // namespace kelvra::mcp
