#pragma once
// The serving frame: builds the long-lived objects in start-up order, serves
// until SIGINT or SIGTERM, then shuts down within a 5-second deadline.
// Fatal start-up conditions end the process with status 1.

#include "cli/run_config.h"

namespace kelvra::cli {

void Serve(const RunConfig& config);

}  // namespace kelvra::cli
