#pragma once
// Reading Origin and Host headers, shared by every listener's policy (the
// main listener's guard, the MCP endpoint, the live-update WebSocket and
// OTLP/HTTP). Only parsing and classification here; each listener decides
// what to admit.

#include <optional>
#include <string_view>

namespace kelvra::net {

// The parts of an Origin header value (or of any URL), as views into it.
struct OriginParts {
  std::string_view scheme;     // as written; empty when the text has none
  bool has_authority = false;  // "//" follows the scheme ("null" has none)
  std::string_view authority;  // host and port as written ("[::1]:3000")
  std::string_view host;       // without IPv6 brackets
  bool bracketed = false;      // the host was written in brackets
  std::string_view port;       // digits only; empty when absent
  std::string_view rest;       // path, query and fragment
};
// Splits `origin`; nullopt when it is malformed: control characters, an
// empty scheme, user information ("http://evil@localhost", never sent by a
// browser), an unclosed bracket or a port that is not digits.
std::optional<OriginParts> ParseOrigin(std::string_view origin);

// "localhost", "127.x.y.z" or "::1" (brackets allowed), compared ignoring case.
bool IsLoopbackHostName(std::string_view host);
// An IPv4 or IPv6 address written as numbers (no brackets).
bool IsIpLiteral(std::string_view host);
// An Origin header value "http://H" or "https://H" with an optional ":port",
// where H is "localhost", "127.x.y.z" or "[::1]" as browsers write them
// (lower case, no path, no user information).
bool IsLoopbackOrigin(std::string_view origin);
// True when the Origin header names the request's own scheme-less authority:
// an "http" or "https" origin whose host and port equal the Host header,
// ignoring case.
bool IsSameOrigin(std::string_view origin, std::string_view host_header);
// The host name of a Host header: port and IPv6 brackets removed.
std::string_view HostHeaderName(std::string_view host_header);
std::string_view StripBrackets(std::string_view host);
// The Host rule of a listener bound to `listen_host`: on a loopback listener
// the Host header must name a loopback host (a page that rebinds its own DNS
// name to 127.0.0.1 sends its own name); other listeners take any Host.
bool HostAllowed(std::string_view host_header, std::string_view listen_host);

}  // namespace kelvra::net
