/*
 * Installs kelvra for one or more AI coding agents chosen from a fixed table of targets.
 * RunInstall splits and normalises the --target values, then RunInstallTargets looks every name up
 * and runs one TargetInstall per target in order, stopping at the first failure. Each
 * TargetInstall settles the shared server URL (given, or detected from a state file under the home
 * folder), opens the executable and a sibling weaver before changing anything, then installs the
 * skill pack and its links, copies the executables, and writes the agent's MCP entry last.
 * Everything taken from the machine arrives through InstallEnvironment, which
 * SystemInstallEnvironment fills from the real system.
 */
#include "cli/install.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "base/strings.h"
#include "cli/config_file.h"
#include "cli/skill_pack.h"

namespace kelvra::cli {
namespace {

// One row of the target table. Paths are relative to the home folder, or to
// the per-user configuration folder when `config_in_config_dir` is set.
struct AgentTarget {
  // Matched byte for byte by FindTarget, so "Codex" is not "codex".
  const char* name;
  const char* skills_dir;  // nullptr: the agent takes no skills from us
  // Relative to the home folder, or to the per-user configuration folder when config_in_config_dir
  // is set.
  const char* config_file;
  bool config_in_config_dir;
  // This field and the ones after it are copied unchanged into McpConfigTarget by McpTarget and
  // used only by ConfigureMcp.
  const char* format;
  const char* servers_key;
  bool include_local_type;
  bool include_remote_type;
  std::vector<std::string> preserve_fields;
  std::vector<std::string> preserve_same_url_fields;
};

// Sorted by name, which is also the order of the supported list.
const std::vector<AgentTarget>& Targets() {
  // Built once, on the first call; FindTarget hands out pointers into it, which stay valid for the
  // rest of the run. The row order is the order SupportedInstallTargets lists, which the process
  // test checks.
  static const std::vector<AgentTarget> targets = {
      {"claude-code", ".claude/skills/kelvra", ".claude.json", false, "json", "mcpServers", false, true, {}, {}},
      {"codex", ".codex/skills/kelvra", ".codex/config.toml", false, "toml", "", false, false, {}, {}},
      {"copilot", nullptr, "Code/User/mcp.json", true, "json", "servers", true, true, {}, {}},
      {"cursor", ".cursor/skills/kelvra", ".cursor/mcp.json", false, "json", "mcpServers", false, true, {}, {}},
      {"kiro",
       ".kiro/skills/kelvra",
       ".kiro/settings/mcp.json",
       false,
       "json",
       "mcpServers",
       false,
       false,
       {"autoApprove", "disabled", "disabledTools", "timeout"},
       {"headers", "env", "oauth", "oauthScopes"}},
      {"windsurf",
       ".codeium/windsurf/skills/kelvra",
       ".codeium/windsurf/mcp_config.json",
       false,
       "json",
       "mcpServers",
       false,
       true,
       {},
       {}},
  };
  return targets;
}

const AgentTarget* FindTarget(std::string_view name) {
  for (const AgentTarget& t : Targets()) {
    if (name == t.name) return &t;
  }
  return nullptr;
}

// Any non-empty value of this variable turns off detection of a shared server in
// TargetInstall::Run.
constexpr const char* kDetectionSwitch = "KELVRA_DISABLE_SHARED_ONDREL_DETECTION";

std::string HomeFromSystem() {
  // $HOME wins; the password database entry of the real user is only the fallback, and an empty
  // result tells the caller neither was found.
  std::string home = GetEnv("HOME");
  if (!home.empty()) return home;
  struct passwd entry;
  struct passwd* found = nullptr;
  char buf[4096];
  // An entry that needs more than the 4096-byte buffer makes getpwuid_r fail, which also ends in
  // an empty result.
  if (::getpwuid_r(::getuid(), &entry, buf, sizeof buf, &found) == 0 && found && found->pw_dir) return found->pw_dir;
  return "";
}

// An executable file named `name` in one of the PATH folders.
std::optional<std::string> LookPath(const std::string& name, const std::string& path_variable) {
  for (std::string folder : Split(path_variable, ':')) {
    // An empty PATH element means the current folder, as in the shell: "/usr/bin::/bin" tries "."
    // second.
    if (folder.empty()) folder = ".";
    const std::string candidate = JoinPath(folder, name);
    struct stat info;
    // Only a regular file that access reports as executable counts; a folder or a non-executable
    // file of that name is passed over.
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

// A source file opened before the install changes anything, so that its
// bytes stay readable even if the install moves the file away.
struct OpenedSource {
  std::string path;
  // Stays -1 when opening failed; the failure is kept in `error` rather than returned, so the
  // caller decides later whether it matters.
  int fd = -1;
  Status error;
  OpenedSource() = default;
  // Not copyable, so the descriptor is closed exactly once, by the destructor.
  OpenedSource(const OpenedSource&) = delete;
  OpenedSource& operator=(const OpenedSource&) = delete;
  ~OpenedSource() {
    if (fd >= 0) ::close(fd);
  }
  // The shown path names the file in messages while open_path is what is really opened, such as
  // /proc/self/exe for the running binary.
  void Open(const std::string& shown_path, const std::string& open_path) {
    path = shown_path;
    fd = ::open(open_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) error = Status::Error(ErrnoText(errno));
  }
};

// Copies an opened source to `destination` with mode 0755.
Status CopyExecutable(const OpenedSource& source, const std::string& destination) {
  // A deferred open failure surfaces here, when the copy is attempted.
  if (!source.error.ok()) return source.error.Wrap("read " + Quote(source.path));
  // Rewinds first, so the copy always starts at byte 0 whatever was read from the descriptor
  // before.
  if (::lseek(source.fd, 0, SEEK_SET) < 0) return Status::Error("read " + Quote(source.path) + ": " + ErrnoText(errno));
  if (Status s = MakeDirectories(DirName(destination), 0755); !s.ok()) {
    return s.Wrap("create parent directory for " + Quote(destination));
  }
  ReplaceOptions options;
  options.force_mode = 0755;
  if (Status s = ReplaceFileFromDescriptor(destination, source.fd, options); !s.ok()) {
    return s.Wrap("write " + Quote(destination));
  }
  return Status::Ok();
}

class TargetInstall {
 public:
  TargetInstall(const AgentTarget& target, const std::string& home, const std::string& config_dir,
                const InstallEnvironment& env)
      : target_(target), home_(home), config_dir_(config_dir), env_(env) {}

  Status Run(const std::string& given_shared_url) {
    // 1. The shared server to use, if any.
    std::string shared_url;
    bool detected = false;
    if (!given_shared_url.empty()) {
      StatusOr<std::string> url = NormalizeSharedUrl(given_shared_url, "--shared-url");
      if (!url.ok()) return url.status();
      shared_url = *url;
    } else if (env_.getenv(kDetectionSwitch).empty()) {
      // Detection reads this state file under the home folder; when it finds a URL, that URL is
      // normalised like a given one but under a different label in its error.
      const std::string state_path = JoinPath(home_, ".kelvra/shared-ondrel.json");
      if (auto found = DetectConfiguredSharedOndrelUrl(state_path, env_.health_get, env_.default_health_url)) {
        StatusOr<std::string> url = NormalizeSharedUrl(*found, "detected shared ondrel URL");
        if (!url.ok()) return url.status();
        shared_url = *url;
        // Changes only the wording of the final message.
        detected = true;
      }
    }

    // The sources are opened first: installing may move the running copy.
    StatusOr<std::string> executable = env_.executable();
    if (!executable.ok()) return executable.status().Wrap("failed to resolve executable path");
    OpenedSource binary;
    // In production the bytes come from /proc/self/exe, so installing over the running copy still
    // copies the running program.
    binary.Open(*executable, env_.executable_source.empty() ? *executable : env_.executable_source);
    // A ".exe" suffix is carried over to the installed kelvra name, and FindSiblingWeaver also
    // looks for weaver.exe then.
    const std::string extension = EndsWith(*executable, ".exe") ? ".exe" : "";
    OpenedSource weaver;
    Status weaver_error;
    // A lookup error is kept in weaver_error and reported only in step 4, after the skills and the
    // binary are already in place.
    FindSiblingWeaver(*executable, extension, weaver, weaver_error);

    // 2. Skills.
    std::string destination;
    // A target without a skills folder (copilot) gets the binary in ~/.kelvra/bin instead.
    if (target_.skills_dir != nullptr) {
      destination = JoinPath(home_, target_.skills_dir);
      // The parent of the skills folder, where the discovery links are made: ~/.claude/skills for
      // ~/.claude/skills/kelvra.
      const std::string root = DirName(destination);
      Print(StrFormat("Installing kelvra to %s\n", destination.c_str()));
      RETURN_IF_ERROR(InstallSkillPack(env_.skill_pack, destination));
      Print("  Skills installed (includes references).\n");
      if (Status s = CreateSkillSymlinksWith(root, destination, env_.symlink, env_.print); !s.ok()) {
        return s.Wrap("failed to create skill symlinks");
      }
      Print("  Skill symlinks created for agent discovery.\n");
    } else {
      destination = JoinPath(home_, ".kelvra/bin");
      Print(StrFormat("Installing kelvra to %s\n", destination.c_str()));
      Print("  Skills installation not supported for this target; skipping.\n");
    }

    // 3. The executable.
    const std::string installed = JoinPath(destination, "kelvra" + extension);
    if (Status s = CopyExecutable(binary, installed); !s.ok()) return s.Wrap("failed to copy binary");
    Print("  Binary installed.\n");

    // 4. The checker.
    if (!weaver_error.ok()) return weaver_error.Wrap("failed to install Weaver runtime");
    // Copies when a sibling was opened, and also when opening it failed, so that CopyExecutable
    // reports the open error; fd -1 with no error means no sibling was found.
    if (weaver.fd >= 0 || !weaver.error.ok()) {
      if (Status s = CopyExecutable(weaver, JoinPath(destination, BaseName(weaver.path))); !s.ok()) {
        return s.Wrap("failed to install Weaver runtime");
      }
      Print("  Weaver runtime installed.\n");
    } else if (auto external = ExternalWeaver()) {
      if (shared_url.empty()) Print(StrFormat("  Weaver runtime resolved via %s.\n", external->c_str()));
    } else if (shared_url.empty()) {
      return Status::Error(
          "failed to install Weaver runtime: Weaver runtime not found beside kelvra or on PATH; validation requires "
          "the bundled weaver binary from the release archive");
    }

    // 5. The agent's MCP configuration.
    const McpConfigTarget mcp = McpTarget();
    // An empty shared_url gives a local stdio entry that runs `installed`, otherwise an entry that
    // points at the shared server.
    if (Status s = ConfigureMcp(mcp, installed, shared_url); !s.ok()) return s.Wrap("failed to configure MCP");
    if (shared_url.empty()) {
      Print(StrFormat("  MCP configured in %s to launch a local kelvra process.\n", mcp.path.c_str()));
      Print(StrFormat("\nDone. Restart %s to activate the MCP server.\n", target_.name));
    } else {
      Print(StrFormat(detected ? "  MCP configured in %s to reuse detected shared server %s.\n"
                               : "  MCP configured in %s to reuse %s.\n",
                      mcp.path.c_str(), shared_url.c_str()));
      Print(StrFormat("\nDone. Start the shared kelvra server before using %s:\n  kelvra\n", target_.name));
    }
    return Status::Ok();
  }

 private:
  void Print(const std::string& text) const { env_.print(text); }

  // "weaver" beside the executable (and "weaver.exe" beside a ".exe"): the
  // first that exists and is not a folder. A missing candidate is skipped;
  // any other problem inspecting one is an error.
  void FindSiblingWeaver(const std::string& executable, const std::string& extension, OpenedSource& weaver,
                         Status& error) const {
    std::vector<std::string> names = {"weaver"};
    if (extension == ".exe") names.push_back("weaver.exe");
    for (const std::string& name : names) {
      const std::string candidate = JoinPath(DirName(executable), name);
      struct stat info;
      if (::stat(candidate.c_str(), &info) != 0) {
        if (errno == ENOENT) continue;
        error = Status::Error("stat " + candidate + ": " + ErrnoText(errno));
        return;
      }
      if (S_ISDIR(info.st_mode)) continue;
      weaver.Open(candidate, candidate);
      return;
    }
  }

  std::optional<std::string> ExternalWeaver() const {
    // WEAVER_PATH is trimmed and used whenever stat succeeds on it, whatever kind of file it is;
    // otherwise PATH is searched for "weaver".
    const std::string configured(TrimSpace(env_.getenv("WEAVER_PATH")));
    struct stat info;
    if (!configured.empty() && ::stat(configured.c_str(), &info) == 0) return configured;
    return LookPath("weaver", env_.getenv("PATH"));
  }

  McpConfigTarget McpTarget() const {
    McpConfigTarget mcp;
    mcp.format = target_.format;
    // For copilot this gives, for example, $XDG_CONFIG_HOME/Code/User/mcp.json.
    mcp.path = JoinPath(target_.config_in_config_dir ? config_dir_ : home_, target_.config_file);
    mcp.servers_key = target_.servers_key;
    mcp.include_local_type = target_.include_local_type;
    mcp.include_remote_type = target_.include_remote_type;
    mcp.preserve_fields = target_.preserve_fields;
    mcp.preserve_same_url_fields = target_.preserve_same_url_fields;
    return mcp;
  }

  // All four are references, so a TargetInstall must not outlive its arguments; RunInstallTargets
  // builds one and runs it within one statement.
  const AgentTarget& target_;
  const std::string& home_;
  const std::string& config_dir_;
  const InstallEnvironment& env_;
};

}  // namespace

std::string SupportedInstallTargets() {
  std::string list;
  for (const AgentTarget& t : Targets()) {
    if (!list.empty()) list += ", ";
    list += t.name;
  }
  return list;
}

// Trims each name and rejects an empty or unknown one; repeats are dropped, keeping the first
// position, so {" cursor", "codex", "cursor"} gives {"cursor", "codex"}.
StatusOr<std::vector<std::string>> NormalizeInstallTargets(const std::vector<std::string>& given) {
  std::vector<std::string> targets;
  for (const std::string& raw : given) {
    const std::string name(TrimSpace(raw));
    if (name.empty()) return Status::Error("target cannot be empty (supported: " + SupportedInstallTargets() + ")");
    if (FindTarget(name) == nullptr) {
      return Status::Error("unknown target: " + name + " (supported: " + SupportedInstallTargets() + ")");
    }
    if (std::find(targets.begin(), targets.end(), name) == targets.end()) targets.push_back(name);
  }
  if (targets.empty()) {
    return Status::Error("at least one target is required (supported: " + SupportedInstallTargets() + ")");
  }
  return targets;
}

InstallEnvironment SystemInstallEnvironment() {
  InstallEnvironment env;
  // Each lambda reads the environment when it is called, not when the environment is built.
  env.home_dir = []() -> StatusOr<std::string> {
    std::string home = HomeFromSystem();
    if (home.empty()) return Status::Error("$HOME is not defined");
    return home;
  };
  env.config_dir = []() -> StatusOr<std::string> {
    const std::string xdg = GetEnv("XDG_CONFIG_HOME");
    if (!xdg.empty()) {
      // A relative $XDG_CONFIG_HOME is refused rather than guessed at.
      if (xdg.front() != '/') return Status::Error("path in $XDG_CONFIG_HOME is relative");
      return xdg;
    }
    // This fallback reads $HOME only, without the password-database lookup that home_dir uses.
    const std::string home = GetEnv("HOME");
    if (home.empty()) return Status::Error("neither $XDG_CONFIG_HOME nor $HOME are defined");
    return JoinPath(home, ".config");
  };
  env.executable = []() -> StatusOr<std::string> {
    char buf[4096];
    // readlink writes no terminating NUL, so the returned length is what builds the string.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return Status::Error("cannot find executable path");
    return std::string(buf, static_cast<size_t>(n));
  };
  env.executable_source = "/proc/self/exe";
  env.getenv = [](const char* name) { return GetEnv(name); };
  env.health_get = DefaultHealthGetter();
  env.default_health_url = std::string(kDefaultSharedHealthUrl);
  env.skill_pack = SkillPackFiles();
  env.symlink = SystemSymlink;
  env.print = [](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Flushed after every line, so progress already shown stays visible when a later step fails.
    std::fflush(stdout);
  };
  return env;
}

Status RunInstallTargets(const std::vector<std::string>& targets, const std::string& shared_url,
                         const InstallEnvironment& env) {
  // Every name is looked up, and the configuration folder resolved, before any target is
  // installed, so an unknown name or a missing folder fails with nothing changed.
  StatusOr<std::string> home = env.home_dir();
  if (!home.ok()) return home.status().Wrap("Failed to find home directory");
  std::vector<const AgentTarget*> rows;
  bool needs_config_dir = false;
  for (const std::string& name : targets) {
    const AgentTarget* target = FindTarget(name);
    if (target == nullptr)
      return Status::Error("unknown target: " + name + " (supported: " + SupportedInstallTargets() + ")");
    needs_config_dir = needs_config_dir || target->config_in_config_dir;
    rows.push_back(target);
  }
  std::string config_dir;
  // The configuration folder is asked for only when some chosen target keeps its file there.
  if (needs_config_dir) {
    StatusOr<std::string> folder = env.config_dir();
    if (!folder.ok()) return folder.status().Wrap("Failed to find config directory");
    config_dir = *folder;
  }
  for (const AgentTarget* target : rows) {
    const std::string name = target->name;
    if (Status s = TargetInstall(*target, *home, config_dir, env).Run(shared_url); !s.ok()) {
      return s.Wrap("install target " + name);
    }
  }
  return Status::Ok();
}

// Splits every value at commas and keeps empty pieces: {"a,b", "c,"} gives a, b, c and "", which
// NormalizeInstallTargets then refuses.
std::vector<std::string> SplitTargetFlags(const std::vector<std::string>& values) {
  std::vector<std::string> targets;
  for (const std::string& value : values) {
    for (std::string& name : Split(value, ',')) targets.push_back(std::move(name));
  }
  return targets;
}

Status RunInstall(const InstallOptions& options) {
  StatusOr<std::vector<std::string>> targets = NormalizeInstallTargets(SplitTargetFlags(options.targets));
  if (!targets.ok()) return targets.status();
  return RunInstallTargets(*targets, options.shared_url, SystemInstallEnvironment());
}

}  // namespace kelvra::cli
