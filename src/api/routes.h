#pragma once
// The groups of the route table, each installed by Register (api.cc). One
// function per group keeps the table readable as groups are added.

#include <memory>

#include "api/api.h"
#include "net/router.h"
#include "store/store.h"

namespace kelvra::api {

// What the route groups share.
struct RouteContext {
  std::shared_ptr<store::Store> store;
  ServerInfo server_info;  // defaults applied
  std::function<void()> also_clear;
  std::function<std::map<std::string, ExporterInfo>()> current_exporters;  // may be empty
};

// OPTIONS /api/ (CORS preflight), GET /api/health, DELETE /api/data.
void RegisterServiceRoutes(net::Router& router, const RouteContext& ctx);
// GET /api/query/traces, /metrics, /logs with their filter-values routes,
// trace detail and the statistics.
void RegisterQueryRoutes(net::Router& router, const RouteContext& ctx);
// GET /api/dashboards/preview, /api/audit/score, /api/audit/report and the
// audit artifacts (workspace_routes.cc).
void RegisterWorkspaceRoutes(net::Router& router, const RouteContext& ctx, const audit::Config& audit_config,
                             const dashboards::Config& dashboard_config);

}  // namespace kelvra::api
