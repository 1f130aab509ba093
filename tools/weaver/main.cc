// weaver: the offline semantic-convention checker that kelvra runs for a
// validation (see command_line.h and service.h).

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "weaver/command_line.h"
#include "weaver/embedded_registry.h"
#include "weaver/service.h"

int main(int argc, char** argv) {
  // A reader that went away shows up as a failed write, not a dead process.
  signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  kelvra::StatusOr<kelvra::weaver::Command> command = kelvra::weaver::ParseCommandLine(args);
  if (!command.ok()) {
    std::fprintf(stderr, "Error: %s\n", command.status().message().c_str());
    return 2;
  }
  if (command->help) {
    std::fputs(kelvra::weaver::UsageText().c_str(), stdout);
    return 0;
  }
  return kelvra::weaver::RunLiveCheck(command->options, kelvra::weaver::EmbeddedRegistry(), STDOUT_FILENO);
}
