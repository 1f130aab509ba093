#pragma once
// The JSON answers of the REST API. The body is encoded in full before any
// byte is written and ends with one newline; the status is whatever the
// handler set before (200 when none). "Content-Type: application/json" and
// "Cache-Control: no-store" are always set.

#include <cstddef>
#include <functional>

#include "json/writer.h"
#include "net/request.h"
#include "net/response_writer.h"

namespace kelvra::api {

// Writes one JSON value (the body) through the writer it is given.
using JsonBody = std::function<void(json::Writer&)>;

// An ordinary answer: pages of loopback origins may read it (SetCorsHeaders).
// `expected_bytes`, when known roughly, is reserved at once: a body of
// megabytes then never moves while it grows.
void WriteJson(const net::Request& r, net::ResponseWriter& w, const JsonBody& body, size_t expected_bytes = 0);
// An answer only same-origin pages may read: no CORS headers at all.
void WriteSameOriginJson(net::ResponseWriter& w, const JsonBody& body);

}  // namespace kelvra::api
