#pragma once
// Which origins and hosts the main listener trusts. Browsers on the
// developer's machine may read the API from pages served on loopback (the UI
// itself, local development servers); pages of any other origin must not read
// or change local telemetry.

#include <string_view>

#include "net/origin.h"
#include "net/request.h"
#include "net/response_writer.h"

namespace kelvra::api {

using net::IsLoopbackHostName;
using net::IsLoopbackOrigin;
using net::IsSameOrigin;

// Lets a page of a loopback origin read the response: echoes that Origin in
// "Access-Control-Allow-Origin". The response always carries "Vary: Origin",
// since its headers depend on the Origin. Other origins get no CORS headers.
void SetCorsHeaders(const net::Request& r, net::ResponseWriter& w);

}  // namespace kelvra::api
