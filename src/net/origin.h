#pragma once
// Reading Origin and Host headers, shared by every listener's policy (the
// main listener's guard, the MCP endpoint, the live-update WebSocket and
// OTLP/HTTP). Only parsing and classification here; each listener decides
// what to admit.

#include <string_view>

namespace kelvra::net {

// "localhost", "127.x.y.z" or "::1" (brackets allowed), compared ignoring case.
bool IsLoopbackHostName(std::string_view host);
// An Origin header value "http://H" or "https://H" with an optional ":port",
// where H is "localhost", "127.x.y.z" or "[::1]" as browsers write them
// (lower case, no path, no user information).
bool IsLoopbackOrigin(std::string_view origin);
// True when the Origin header names the request's own scheme-less authority:
// its host and port equal the Host header, ignoring case.
bool IsSameOrigin(std::string_view origin, std::string_view host_header);
// The host name of a Host header: port and IPv6 brackets removed.
std::string_view HostHeaderName(std::string_view host_header);
std::string_view StripBrackets(std::string_view host);
// The Host rule of a listener bound to `listen_host`: on a loopback listener
// the Host header must name a loopback host (a page that rebinds its own DNS
// name to 127.0.0.1 sends its own name); other listeners take any Host.
bool HostAllowed(std::string_view host_header, std::string_view listen_host);

}  // namespace kelvra::net
