/*
 * Wires every REST route group onto one router over a shared telemetry store. Register takes the
 * given validation result store or makes a fresh one. It builds a single RouteContext with server
 * info stamped with the current UTC time and a clear callback that empties that store first. Each
 * route group then registers from this context, and cloud export routes are added only when they
 * are configured.
 */
#include "api/api.h"

#include <chrono>
#include <utility>

#include "api/cloud_export_routes.h"
#include "api/export_import_routes.h"
#include "api/routes.h"
#include "api/validation_routes.h"
#include "validator/result_store.h"
#include "validator/service.h"

namespace kelvra::api {
namespace {

// Wall-clock time expressed as nanoseconds since the Unix epoch.
Timestamp NowUtc() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return Timestamp::FromUnixNanos(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

}  // namespace

void Register(net::Router& router, std::shared_ptr<store::Store> store, ApiOptions options) {
  auto validation = options.validation_store ? std::move(options.validation_store)
                                             : std::make_shared<validator::ResultStore>();
  // Clearing the data also drops the validation result derived from it.
  auto also_clear = [validation, then = std::move(options.also_clear)] {
    validation->Clear();
    if (then) then();
  };
  RouteContext ctx{std::move(store), WithDefaults(std::move(options.server_info), NowUtc()), std::move(also_clear),
                   std::move(options.current_exporters)};
  RegisterServiceRoutes(router, ctx);
  RegisterQueryRoutes(router, ctx);
  RegisterWorkspaceRoutes(router, ctx, options.audit, options.dashboards);
  RegisterExportImportRoutes(router, ctx);
  // The validation service receives the same result store that also_clear empties, so clearing
  // data also discards the stored run results.
  RegisterValidationRoutes(router,
                           std::make_shared<validator::Service>(validation, std::move(options.validation_runner)));
  if (options.cloud_export) RegisterCloudExportRoutes(router, std::move(options.cloud_export));
}

}  // namespace kelvra::api
