/*
 * Installs the service routes: CORS preflight for every OPTIONS under /api/, the health answer and
 * the data wipe. The health handler copies the ServerInfo at registration and, when a
 * current_exporters callback was given, swaps in fresh exporter state on a per-request copy.
 * DELETE clears the shared store and then runs the optional extra clear.
 */
#include "api/json_response.h"
#include "api/origin_policy.h"
#include "api/routes.h"

namespace kelvra::api {
namespace {

// Answers every OPTIONS request under /api/, whether or not a route exists
// for the path, so that pages of loopback origins may send JSON requests.
void HandlePreflight(net::Request& r, net::ResponseWriter& w) {
  // SetCorsHeaders decides whether the origin is accepted, and the allowed methods and headers are
  // added only when it is. The answer is 204 either way.
  SetCorsHeaders(r, w);
  if (w.header().Has("Access-Control-Allow-Origin")) {
    w.header().Set("Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS");
    w.header().Set("Access-Control-Allow-Headers", "Content-Type");
  }
  w.WriteHeader(204);
}

void WriteHealth(json::Writer& out, const ServerInfo& info) {
  const Endpoints& endpoints = info.endpoints;
  out.BeginObject();
  WriteServerInfoFields(out, info);
  out.Key("endpoints");
  out.BeginObject();
  // mcp has no endpoint of its own and is derived from rest, so an empty rest gives "" rather than
  // a bare "/mcp".
  out.Field("mcp", endpoints.rest.empty() ? std::string() : endpoints.rest + "/mcp");
  out.Field("otlpGrpc", endpoints.otlp_grpc);
  out.Field("otlpHttp", endpoints.otlp_http);
  out.Field("rest", endpoints.rest);
  out.EndObject();
  out.EndObject();
}

}  // namespace

void RegisterServiceRoutes(net::Router& router, const RouteContext& ctx) {
  router.Handle("OPTIONS /api/", HandlePreflight);

  // info is captured by value, so later changes to the context do not reach the health answer.
  router.Handle("GET /api/health", [info = ctx.server_info, current_exporters = ctx.current_exporters](
                                       net::Request& r, net::ResponseWriter& w) {
    if (!current_exporters) return WriteJson(r, w, [&](json::Writer& out) { WriteHealth(out, info); });
    ServerInfo now = info;
    now.exporters = current_exporters();
    WriteJson(r, w, [&](json::Writer& out) { WriteHealth(out, now); });
  });

  router.Handle("DELETE /api/data",
                [store = ctx.store, also_clear = ctx.also_clear](net::Request& r, net::ResponseWriter& w) {
                  // The store is cleared first so that also_clear runs against an already empty
                  // store.
                  store->Clear();
                  if (also_clear) also_clear();
                  WriteJson(r, w, [](json::Writer& out) {
                    out.BeginObject();
                    out.Field("status", "cleared");
                    out.EndObject();
                  });
                });
}

}  // namespace kelvra::api
