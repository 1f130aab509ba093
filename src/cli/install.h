#pragma once
// The install subcommand: prepares AI coding agents to use kelvra.

#include <string>
#include <vector>

#include "base/status.h"

namespace kelvra::cli {

struct InstallOptions {
  std::vector<std::string> targets;
  std::string shared_url;
};

// "claude-code, codex, copilot, cursor, kiro, windsurf"
std::string SupportedInstallTargets();
Status RunInstall(const InstallOptions& options);

}  // namespace kelvra::cli
