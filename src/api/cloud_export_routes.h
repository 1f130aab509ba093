#pragma once
// The cloud export control routes under "/api/brevane/export": the HTTP face
// of cloud::ControlService, which decides who may do what.

#include <memory>

#include "net/router.h"

namespace kelvra::cloud {
class ControlService;
}  // namespace kelvra::cloud

namespace kelvra::api {

// GET  /api/brevane/export                    status (anyone)
// GET  /api/brevane/export/configuration      configuration with the token (control token)
// POST /api/brevane/export/shutdown-snapshot  stop accepting changes (control token)
// POST /api/brevane/export                    connect a realm and token
// POST /api/brevane/export/rollback           undo a change (control token)
// POST /api/brevane/export/browser/session    browser session (the local page)
// POST /api/brevane/export/enabled            enable or disable forwarding
// POST /api/brevane/export/forget             forget the destination
// POST /api/brevane/export/refresh            re-read the env file (control token; with a refresher only)
// Errors answer {"error": message}, readable by same-origin pages only.
void RegisterCloudExportRoutes(net::Router& router, std::shared_ptr<cloud::ControlService> service);

}  // namespace kelvra::api
