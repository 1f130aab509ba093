#pragma once
// Which pages may open the live-update WebSocket.
//
// Allowed: a request without "Origin" (scripts and tools; browsers always
// send one), or a page of the server's own origin: the Origin is
// "http://" or "https://" followed by exactly the request's "Host" (host and
// port, ignoring case).
//
// Own-origin alone trusts the Host header, which a foreign page can control
// by pointing its own DNS name at this machine (DNS rebinding): its Origin
// and Host then agree. So the host named must also be one such a page cannot
// claim: a loopback name, an IP literal, or the host the listener was
// configured with.

#include <string_view>

#include "net/request.h"

namespace kelvra::web {

bool WebSocketOriginAllowed(const net::Request& r, std::string_view listen_host);

}  // namespace kelvra::web
