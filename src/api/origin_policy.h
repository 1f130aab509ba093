#pragma once
// Which origins and hosts the main listener trusts. Browsers on the
// developer's machine may read the API from pages served on loopback (the UI
// itself, local development servers); pages of any other origin must not read
// or change local telemetry.

#include <string_view>

#include "net/request.h"
#include "net/response_writer.h"

namespace kelvra::api {

// "localhost", "127.x.y.z" or "::1" (brackets allowed), compared ignoring case.
bool IsLoopbackHostName(std::string_view host);
// An Origin header value "http://H" or "https://H" with an optional ":port",
// where H is "localhost", "127.x.y.z" or "[::1]" as browsers write them
// (lower case, no path).
bool IsLoopbackOrigin(std::string_view origin);
// True when the Origin header names the request's own scheme-less authority:
// its host and port equal the Host header, ignoring case.
bool IsSameOrigin(std::string_view origin, std::string_view host_header);

// Lets a page of a loopback origin read the response: echoes that Origin in
// "Access-Control-Allow-Origin". The response always carries "Vary: Origin",
// since its headers depend on the Origin. Other origins get no CORS headers.
void SetCorsHeaders(const net::Request& r, net::ResponseWriter& w);

}  // namespace kelvra::api
