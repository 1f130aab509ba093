/*
 * Turns each request under /api/brevane/export into a cloud::ControlRequest, calls one
 * ControlService operation and writes back its ControlResponse. ControlRequestOf copies the
 * headers, cookies and peer host, and also the body on routes that take one. Answer sets any
 * cookie, then writes either an error object or the service's JSON as it is.
 */
#include "api/cloud_export_routes.h"

#include <string>
#include <utility>

#include "api/json_response.h"
#include "base/strings.h"
#include "cloud/control_service.h"
#include "net/address.h"

namespace kelvra::api {
namespace {

// Keeps an absent header (nullopt) apart from a present but empty one.
std::optional<std::string> OptionalHeader(const net::Request& r, std::string_view name) {
  if (!r.headers().Has(name)) return std::nullopt;
  return std::string(r.Header(name));
}

cloud::ControlRequest ControlRequestOf(net::Request& r, bool read_body) {
  cloud::ControlRequest c;
  c.authorization = std::string(r.Header("Authorization"));
  c.browser_token = std::string(r.Header("X-Kelvra-Browser-Token"));
  // Several Cookie headers are joined with "; " into one list.
  for (std::string_view cookie : r.headers().Values("Cookie")) {
    if (!c.cookies.empty()) c.cookies += "; ";
    c.cookies += cookie;
  }
  c.browser_request = std::string(r.Header("X-Kelvra-Browser-Request"));
  c.sec_fetch_site = OptionalHeader(r, "Sec-Fetch-Site");
  c.origin = OptionalHeader(r, "Origin");
  c.host = std::string(r.host());
  // The peer host is left unset when the remote address does not split into host and port.
  if (StatusOr<net::HostPort> peer = net::SplitHostPort(r.remote_address()); peer.ok()) c.peer_host = peer->host;
  c.rollback_token = OptionalHeader(r, "X-Kelvra-Cloud-Rollback-Token");
  if (read_body) {
    StatusOr<std::string_view> body = r.Body();
    if (body.ok()) c.body = std::string(*body);
    // Only a too-large body is passed on as a status; any other read error leaves the body empty.
    if (body.status().code() == StatusCode::kTooLarge) c.body_status = body.status();
  }
  return c;
}

void Answer(const net::Request& r, net::ResponseWriter& w, const cloud::ControlResponse& response) {
  // The cookie is added on errors as well as on successes.
  if (!response.set_cookie.empty()) w.header().Add("Set-Cookie", response.set_cookie);
  if (response.status != 200) {
    w.WriteHeader(response.status);
    WriteSameOriginJson(w, [&](json::Writer& out) {
      out.BeginObject();
      out.Field("error", response.error);
      out.EndObject();
    });
    return;
  }
  // The service's body is already JSON, so it is written raw.
  const auto body = [&](json::Writer& out) { out.Raw(response.body); };
  if (response.same_origin_only) {
    WriteSameOriginJson(w, body);
  } else {
    WriteJson(r, w, body);
  }
}

using Operation = cloud::ControlResponse (cloud::ControlService::*)(const cloud::ControlRequest&);

}  // namespace

void RegisterCloudExportRoutes(net::Router& router, std::shared_ptr<cloud::ControlService> service) {
  const net::RouteOptions bounded{cloud::kMaxControlBodyBytes};
  // Each handler copies the shared_ptr and the member pointer into its own captures, and every
  // route made here gets the control body bound.
  auto route = [&](const char* pattern, Operation operation, bool read_body) {
    router.Handle(
        pattern,
        [service, operation, read_body](net::Request& r, net::ResponseWriter& w) {
          Answer(r, w, ((*service).*operation)(ControlRequestOf(r, read_body)));
        },
        bounded);
  };
  // Status takes no request, so this route reads neither headers nor body.
  router.Handle("GET /api/brevane/export",
                [service](net::Request& r, net::ResponseWriter& w) { Answer(r, w, service->Status()); });
  route("GET /api/brevane/export/configuration", &cloud::ControlService::Configuration, false);
  route("POST /api/brevane/export/shutdown-snapshot", &cloud::ControlService::ShutdownSnapshot, false);
  route("POST /api/brevane/export", &cloud::ControlService::Configure, true);
  route("POST /api/brevane/export/rollback", &cloud::ControlService::Rollback, true);
  route("POST /api/brevane/export/browser/session", &cloud::ControlService::BrowserSession, true);
  route("POST /api/brevane/export/enabled", &cloud::ControlService::SetEnabled, true);
  route("POST /api/brevane/export/forget", &cloud::ControlService::Forget, true);
  if (service->has_refresher()) route("POST /api/brevane/export/refresh", &cloud::ControlService::Refresh, false);
}

}  // namespace kelvra::api
