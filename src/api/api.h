#pragma once
// The REST API under "/api/": thin routes over the telemetry store that read
// their query string, ask one store operation and write JSON.
//
// Routes installed now: the CORS preflight (OPTIONS on every path under
// /api/), health, the trace, metric and log lists with their filter-values
// routes, trace detail, the two statistics routes, DELETE /api/data, the
// validation routes (validation_routes.h), the workspace routes: the
// dashboard preview and the audit report with its score, and the cloud
// export control routes (cloud_export_routes.h).
//
// Put OriginGuard (origin_guard.h) in front of the router that serves these
// routes: the routes themselves only decide which pages may read an answer.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "api/server_info.h"
#include "audit/config.h"
#include "dashboards/config.h"
#include "net/router.h"
#include "store/store.h"

namespace kelvra::cloud {
class ControlService;
}  // namespace kelvra::cloud

namespace kelvra::validator {
class ResultStore;
class Runner;
}  // namespace kelvra::validator

namespace kelvra::api {

struct ApiOptions {
  // Empty fields take their defaults (see ServerInfo); an unset start time
  // becomes the moment Register runs.
  ServerInfo server_info;
  // Runs after DELETE /api/data cleared the telemetry store, to clear state
  // derived from it (the validation results). May be empty.
  std::function<void()> also_clear;
  // The validation store behind the validation routes, also cleared by
  // DELETE /api/data. Absent: a fresh store ("disabled", "Validator
  // unavailable").
  std::shared_ptr<validator::ResultStore> validation_store = nullptr;
  // Starts validation runs. Absent: runs are refused as unavailable.
  std::shared_ptr<validator::Runner> validation_runner = nullptr;
  // Where the dashboard preview spec and the audit report are.
  dashboards::Config dashboards;
  audit::Config audit;
  // The cloud export control service. Absent: the routes under
  // /api/brevane/export are not installed.
  std::shared_ptr<cloud::ControlService> cloud_export = nullptr;
  // The cloud exporters the health answer lists, asked at every request so
  // that it follows changes made at run time. Absent: server_info.exporters.
  std::function<std::map<std::string, ExporterInfo>()> current_exporters;
};

// Installs the routes on `router`. `store` must not be null; the handlers
// share it.
void Register(net::Router& router, std::shared_ptr<store::Store> store, ApiOptions options);

}  // namespace kelvra::api
