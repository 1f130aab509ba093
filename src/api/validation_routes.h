#pragma once
// The validation routes: summary and status, the retained result and the
// findings of a run (query-string arguments), and run, refresh and analyze
// (a JSON object body). Bad arguments never fail a request: they fall back to
// defaults. A refusal of the validation service is answered with 503 when no
// runner exists and 409 otherwise, with a JSON payload whose "nextAction"
// names the route the client should call next.

#include <chrono>
#include <memory>
#include <string_view>

#include "json/value.h"
#include "net/request.h"
#include "net/router.h"
#include "validator/service.h"

namespace kelvra::api {

// GET /api/query/validation/summary, /status, /latest, /findings;
// POST /api/validation/run, /refresh, /analyze.
void RegisterValidationRoutes(net::Router& router, std::shared_ptr<validator::Service> service);

// Argument readers, exposed for tests.

// The query from the query string; "limit" defaults to 0 (no limit).
validator::Query ValidationQueryFromRequest(const net::Request& r);
// The query from a JSON body; only string values count, "limit" defaults to 50.
validator::Query ValidationQueryFromMap(const json::Object& body);
// The body as one JSON object; anything else (missing, too large, malformed,
// not an object) gives an empty object.
json::Object DecodeJsonBodyMap(net::Request& r);
// A number of seconds under `key`, truncated to whole seconds; a negative
// value or a non-number gives `fallback`; the result lies in [min, max].
std::chrono::seconds DurationArgSeconds(const json::Object& body, std::string_view key, std::chrono::seconds fallback,
                                        std::chrono::seconds min, std::chrono::seconds max);
// "auto", "latest_ok" or "fresh_required" exactly; anything else is `fallback`.
validator::Freshness FreshnessArg(const json::Object& body, std::string_view key, validator::Freshness fallback);

}  // namespace kelvra::api
