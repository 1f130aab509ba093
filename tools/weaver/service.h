#pragma once
// The live check as a running service: OTLP/gRPC on 127.0.0.1 at the OTLP
// port (messages up to 64 MiB), GET /health (200 once OTLP is accepted) and
// POST /stop (200, then the check stops) on 127.0.0.1 at the admin port.
//
// It stops on POST /stop, SIGINT, SIGTERM or after the inactivity time-out:
// the receiver finishes the calls in progress (up to 5 seconds), the metric
// samples and the statistics line are written, and the admin listener
// closes. Progress and errors go to standard error, prefixed "weaver: ".

#include "weaver/command_line.h"
#include "weaver/registry.h"

namespace kelvra::weaver {

// Runs until the check stops and returns the exit status: 0 when it ran and
// wrote its output, 2 when a listener could not start or the output could
// not be written. The JSON lines go to `output_fd`.
int RunLiveCheck(const LiveCheckOptions& options, const Registry& registry, int output_fd);

}  // namespace kelvra::weaver
