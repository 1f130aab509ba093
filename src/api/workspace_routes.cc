// The routes over the developer's workspace: the audit report's score, its
// HTML report and artifacts, and the dashboard preview.

#include <memory>
#include <string>

#include "api/json_response.h"
#include "api/origin_policy.h"
#include "api/routes.h"
#include "audit/resolver.h"
#include "base/logger.h"
#include "base/strings.h"
#include "dashboards/preview.h"

namespace kelvra::api {
namespace {

// Workspace HTML may run its own scripts and styles, in a sandbox with no
// origin, no network and no forms.
constexpr const char* kReportContentSecurityPolicy =
    "sandbox allow-scripts; default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; "
    "img-src data:; base-uri 'none'; form-action 'none'";

void SetFileHeaders(net::ResponseWriter& w, const std::string& content_type, bool html) {
  w.header().Set("Content-Type", content_type);
  w.header().Set("Cache-Control", "no-store");
  w.header().Set("X-Content-Type-Options", "nosniff");
  w.header().Set("Referrer-Policy", "no-referrer");
  if (html) w.header().Set("Content-Security-Policy", kReportContentSecurityPolicy);
}

// A preview may carry up to 50000 data points, tens of MiB of JSON. Encoding
// them into a fresh string costs more in page faults than the encoding
// itself, so each connection thread keeps its buffer between requests (up
// to kKeepBufferBytes). The headers go out first, with the length, so that
// the body goes from this buffer to the socket uncopied, in slices that each
// have the server's write time-out.
constexpr size_t kKeepBufferBytes = 64u << 20;
constexpr size_t kSliceBytes = 256u << 10;

void WritePreview(const net::Request& r, net::ResponseWriter& w, const dashboards::PreviewResponse& preview) {
  thread_local std::string buffer;
  buffer.clear();
  json::Writer out(buffer);
  dashboards::WriteJson(out, preview);
  buffer += '\n';
  SetCorsHeaders(r, w);
  w.header().Set("Content-Type", "application/json");
  w.header().Set("Cache-Control", "no-store");
  w.header().Set("Content-Length", std::to_string(buffer.size()));
  bool sent = w.Flush();
  for (size_t at = 0; sent && at < buffer.size(); at += kSliceBytes) {
    sent = w.Write(std::string_view(buffer).substr(at, kSliceBytes));
  }
  if (!sent) Logf("[api] writeJson: response write failed");
  if (buffer.capacity() > kKeepBufferBytes) std::string().swap(buffer);
}

}  // namespace

void RegisterWorkspaceRoutes(net::Router& router, const RouteContext& ctx, const audit::Config& audit_config,
                             const dashboards::Config& dashboard_config) {
  auto previews = std::make_shared<const dashboards::Resolver>(ctx.store, dashboard_config);
  router.Handle("GET /api/dashboards/preview",
                [previews](net::Request& r, net::ResponseWriter& w) { WritePreview(r, w, previews->Build()); });

  auto audits = std::make_shared<const audit::Resolver>(audit_config);
  router.Handle("GET /api/audit/score", [audits](net::Request&, net::ResponseWriter& w) {
    const audit::Report report = audits->Build();
    WriteSameOriginJson(w, [&](json::Writer& out) { audit::WriteJson(out, report); });
  });

  router.Handle("GET /api/audit/report", [audits](net::Request&, net::ResponseWriter& w) {
    const StatusOr<audit::ServedFile> html = audits->ReadHTML();
    if (html.status().code() == StatusCode::kNotFound) {
      net::HttpError(w, 404,
                     StrFormat("no instrumentation report found at %s. Run $otel-audit to generate it",
                               audits->HTMLSource().c_str()));
      return;
    }
    if (!html.ok()) {
      net::HttpError(w, 500, html.status().message());
      return;
    }
    SetFileHeaders(w, html->content_type, true);
    if (!w.Write(html->bytes)) Logf("[api] queryAuditReport: response write failed");
  });

  for (const audit::Artifact& artifact : audit::kReportArtifacts) {
    const std::string name = artifact.name;
    router.Handle("GET /api/audit/" + name, [audits, name](net::Request&, net::ResponseWriter& w) {
      const StatusOr<audit::ServedFile> file = audits->ReadArtifact(name);
      if (file.status().code() == StatusCode::kNotFound) {
        net::HttpError(w, 404, StrFormat("no %s found. Run $otel-audit to generate it", name.c_str()));
        return;
      }
      if (!file.ok()) {
        net::HttpError(w, 500, file.status().message());
        return;
      }
      SetFileHeaders(w, file->content_type, name.ends_with(".html"));
      if (!w.Write(file->bytes)) Logf("[api] queryAuditArtifact %s: response write failed", name.c_str());
    });
  }
}

}  // namespace kelvra::api
