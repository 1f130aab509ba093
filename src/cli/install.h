#pragma once
// The install subcommand: prepares AI coding agents to use kelvra. For each
// target it installs the embedded skill pack with its discovery links, a
// copy of this executable and of the checker beside it, and kelvra's entry
// in the agent's MCP configuration (a local process over stdio, or a shared
// server over HTTP when one is given or detected).

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/embedded_file.h"
#include "base/status.h"
#include "cli/agent_config.h"
#include "cli/install_skills.h"

namespace kelvra::cli {

struct InstallOptions {
  std::vector<std::string> targets;
  std::string shared_url;
};

// "claude-code, codex, copilot, cursor, kiro, windsurf"
std::string SupportedInstallTargets();

// The --target values split at commas; "a,,b" and "a," keep their empty names.
std::vector<std::string> SplitTargetFlags(const std::vector<std::string>& values);

// Trimmed, known, without repeats (the first position wins), not empty.
StatusOr<std::vector<std::string>> NormalizeInstallTargets(const std::vector<std::string>& given);

// Everything install takes from the machine, so tests can hand in their own.
struct InstallEnvironment {
  std::function<StatusOr<std::string>()> home_dir;
  std::function<StatusOr<std::string>()> config_dir;  // the per-user configuration folder
  // The running executable's absolute path with links resolved, or the error.
  std::function<StatusOr<std::string>()> executable;
  // Where its bytes are read from: /proc/self/exe in production, which
  // stays readable even after an install moved the old copy away.
  std::string executable_source;
  std::function<std::string(const char* name)> getenv;
  HealthGetter health_get;
  std::string default_health_url;
  std::span<const EmbeddedFile> skill_pack;
  SymlinkFunction symlink;
  PrintFunction print;  // progress lines (standard output in production)
};

InstallEnvironment SystemInstallEnvironment();

// Installs each target in order; the first failure stops the run with
// "install target <name>: <cause>".
Status RunInstallTargets(const std::vector<std::string>& targets, const std::string& shared_url,
                         const InstallEnvironment& env);

// The command: normalises the targets and installs them on this machine.
Status RunInstall(const InstallOptions& options);

}  // namespace kelvra::cli
