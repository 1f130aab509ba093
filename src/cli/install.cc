#include "cli/install.h"

namespace kelvra::cli {

std::string SupportedInstallTargets() { return "claude-code, codex, copilot, cursor, kiro, windsurf"; }

Status RunInstall(const InstallOptions&) {
  // Writing the skill pack and the agents' MCP configuration is not built yet.
  return Status::Error("install is not implemented yet");
}

}  // namespace kelvra::cli
