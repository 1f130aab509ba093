#pragma once
// A Handler placed in front of the whole main router. It keeps pages of
// foreign web sites away from local telemetry:
//
// - When the listener is bound to a loopback host, a request whose Host
//   header names neither a loopback host nor the configured host is refused
//   with 403 (a page that rebinds its own DNS name to 127.0.0.1 sends its own
//   name as Host).
// - A request that can change state (any method but GET, HEAD and OPTIONS)
//   carrying an Origin that is neither a loopback origin nor the server's
//   own origin is refused with 403. Requests without Origin (curl, scripts)
//   pass.
//
// Reads from foreign origins pass here; they get no CORS headers (see
// SetCorsHeaders), so the browser keeps the body from the page.

#include <string>

#include "net/response_writer.h"

namespace kelvra::api {

struct OriginGuardOptions {
  // The host the main listener is bound to (without port or brackets); the
  // Host check applies only when it is a loopback host.
  std::string listen_host;
};

// Wraps `next`, which is called for every request that passes.
net::Handler OriginGuard(net::Handler next, OriginGuardOptions options);
// The Host check alone, for endpoints with an origin rule of their own (/mcp).
net::Handler HostGuard(net::Handler next, std::string listen_host);

// The refusal texts, 403 and plain text.
inline constexpr const char* kHostRefused = "host not allowed";
inline constexpr const char* kOriginRefused = "origin not allowed";

}  // namespace kelvra::api
