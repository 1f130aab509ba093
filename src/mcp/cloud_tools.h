#pragma once
// The four cloud-export tools over the export controllers and the control
// service: the realm of the current connection, the metrics export status,
// configuring metrics forwarding (through the control service, as strictly
// as the REST routes) and a connectivity test with the canary metric.

#include <memory>

#include "mcp/cloud_export_tools.h"

namespace kelvra::cloud {
class ExportController;
class ControlService;
}  // namespace kelvra::cloud

namespace kelvra::mcp {

// `metrics` must not be null; `traces` may be (the realm is then never
// shown); `control` may be (configure then goes to the controller alone).
std::shared_ptr<CloudExportTools> NewCloudExportTools(std::shared_ptr<cloud::ExportController> metrics,
                                                      std::shared_ptr<cloud::ExportController> traces,
                                                      std::shared_ptr<cloud::ControlService> control);

// The same tools for clients that are not on this machine: they may read
// and test, but configuring is refused.
std::shared_ptr<CloudExportTools> LocalCallersOnly(std::shared_ptr<CloudExportTools> tools);

inline constexpr char kRemoteConfigureRefused[] =
    "configure Brevane metrics export: only clients on a loopback address may change the cloud export";

}  // namespace kelvra::mcp
