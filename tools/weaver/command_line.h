#pragma once
// The command line of the checker:
//
//   weaver registry live-check --format jsonl --otlp-grpc-port P --admin-port A
//                              [--inactivity-timeout SECONDS]
//
// Flags take their value as the next word or after "=". Both ports are
// required, from 1 to 65535, and must differ; the format is "jsonl" (the
// default); an inactivity time-out of 0 (the default) never ends the check.
// "-h" or "--help" anywhere asks for the usage text.

#include <string>
#include <vector>

#include "base/status.h"

namespace kelvra::weaver {

struct LiveCheckOptions {
  int otlp_grpc_port = 0;
  int admin_port = 0;
  std::string format = "jsonl";
  int inactivity_timeout_seconds = 0;
};

struct Command {
  bool help = false;  // print the usage text instead
  LiveCheckOptions options;
};

// `args` are the words after the program name. Errors are one line, such as
// "required flag --admin-port not set".
StatusOr<Command> ParseCommandLine(const std::vector<std::string>& args);

std::string UsageText();

}  // namespace kelvra::weaver
