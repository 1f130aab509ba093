/*
 * Builds kelvra's command line with CLI11: root flags that configure the server, plus install,
 * export and import subcommands that fill their own option structs. Main rewrites argv through
 * ParserArguments before parsing, then turns CLI11's help and parse exceptions into output and
 * exit codes. It runs the first parsed subcommand, or with none loads the env file, resolves and
 * validates the run configuration and serves. Leftover words are let through by the parser and
 * refused afterwards with DescribeExtras.
 */
#include "cli/command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/strings.h"
#include "cli/env_file.h"
#include "cli/export_command.h"
#include "cli/import_command.h"
#include "cli/install.h"
#include "cli/run_config.h"
#include "cli/serve.h"
#include "cli/server_address.h"

namespace kelvra::cli {
namespace {

// Every error leaves through here: one "Error: " line on stderr and exit status 1.
int Fail(const std::string& message) {
  std::fprintf(stderr, "Error: %s\n", message.c_str());
  return 1;
}

// CLI11's messages differ from the ones our users see; map the common ones.
std::string DescribeParseError(const CLI::ParseError& e) {
  std::string what = e.what();
  if (dynamic_cast<const CLI::RequiredError*>(&e)) {
    if (what.find("--target") != std::string::npos) return "required flag(s) \"target\" not set";
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
    // The flag is taken from CLI11's text starting at its first "--" and ending before the next
    // blank or colon. For example, a message holding "--url: ..." yields "flag needs an argument:
    // --url". A message without "--" passes through unchanged.
    const size_t dash = what.find("--");
    if (dash != std::string::npos) {
      std::string flag = what.substr(dash);
      flag = flag.substr(0, flag.find_first_of(" :"));
      return "flag needs an argument: " + flag;
    }
  }
  return what;
}

// The root command takes no positional arguments: a leftover word is an
// unknown command, a leftover dash word an unknown flag.
std::string DescribeExtras(const std::vector<std::string>& extras) {
  // Each caller checks remaining() first, so extras is not empty here. For "--colour=red" the part
  // from "=" on is cut, giving "unknown flag: --colour".
  const std::string& first = extras.front();
  if (StartsWith(first, "-")) return "unknown flag: " + first.substr(0, first.find('='));
  return "unknown command " + Quote(first) + " for \"kelvra\"";
}

// The arguments after the program name, in the reverse order the parser
// takes them. "--host=" is the empty value; the parser would take the next
// word as the value instead, so it gets "--host" and "" as two words. A
// word that is the value of the flag before it is left as it is.
std::vector<std::string> ParserArguments(int argc, char** argv, const std::vector<std::string_view>& value_flags) {
  const auto takes_value = [&](std::string_view name) {
    return std::find(value_flags.begin(), value_flags.end(), name) != value_flags.end();
  };
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Everything from "--" on, that marker included, is copied as it stands.
    if (arg == "--") {
      args.insert(args.end(), argv + i, argv + argc);
      break;
    }
    // A value flag takes the next word unchanged, so a value that looks like a flag or an "=" form
    // is not rewritten. When the flag is the last word it is copied alone.
    if (takes_value(arg)) {
      args.emplace_back(arg);
      if (i + 1 < argc) args.emplace_back(argv[++i]);
      continue;
    }
    // The size test requires at least two characters before the "=". "--target=" becomes
    // "--target" followed by "", so the flag keeps an explicit empty value.
    if (arg.size() > 2 && arg.back() == '=' && takes_value(arg.substr(0, arg.size() - 1))) {
      args.emplace_back(arg.substr(0, arg.size() - 1));
      args.emplace_back();
      continue;
    }
    args.emplace_back(arg);
  }
  // CLI11's parse overload for a vector consumes it from the back, so the list is reversed here.
  std::reverse(args.begin(), args.end());
  return args;
}

}  // namespace

int Main(int argc, char** argv) {
  CLI::App app{"Kelvra -- local OTel collector, MCP server, and skill installer", "kelvra"};
  app.set_help_flag("-h,--help", "help for kelvra");
  // Extra words are accepted so that kelvra can reject them after parsing with its own wording.
  app.allow_extras();

  RunFlags flags;
  bool show_version = false;
  // A flag given twice takes its last value.
  constexpr auto kLast = CLI::MultiOptionPolicy::TakeLast;
  app.add_option("--host", flags.host,
                 "Bind address for the Ondrel UI, MCP HTTP endpoint, and OTLP/HTTP; also the OTLP/gRPC default")
      ->multi_option_policy(kLast);
  app.add_option("--ondrel-http-port", flags.ondrel_http_port, "Ondrel web UI, REST API, and MCP HTTP port")
      ->multi_option_policy(kLast);
  app.add_option("--env-file", flags.env_file, "Load KEY=VALUE settings from an env file before startup")
      ->multi_option_policy(kLast);
  app.add_flag("--version", show_version, "version for kelvra");

  InstallOptions install_options;
  CLI::App* install =
      app.add_subcommand("install", "Install skills and configure MCP for one or more AI coding agents");
  install->set_help_flag("-h,--help", "help for install");
  // Split on commas by the install command itself: "cursor," names an empty
  // target, which the parser's own splitting would drop silently.
  install
      ->add_option("--target", install_options.targets,
                   "Agent target or comma-separated targets (" + SupportedInstallTargets() + ")")
      ->required();
  install
      ->add_option("--shared-url", install_options.shared_url,
                   "Use an existing HTTP MCP endpoint instead of auto-starting a local kelvra binary")
      ->multi_option_policy(kLast);

  ExportOptions export_options;
  CLI::App* export_cmd = app.add_subcommand("export", "Save the telemetry a running kelvra holds as OTLP JSON lines");
  export_cmd->set_help_flag("-h,--help", "help for export");
  export_cmd
      ->add_option(
          "--url", export_options.url,
          "Address of the running kelvra (default: the shared one, else " + std::string(kDefaultServerUrl) + ")")
      ->multi_option_policy(kLast);
  export_cmd
      ->add_option("-o,--output", export_options.output,
                   "File to write, \"-\" for standard output (default: kelvra-<UTC time>.jsonl)")
      ->multi_option_policy(kLast);

  ImportOptions import_options;
  CLI::App* import_cmd = app.add_subcommand("import", "Load OTLP JSON lines files into a running kelvra");
  import_cmd->set_help_flag("-h,--help", "help for import");
  import_cmd->add_option("files", import_options.files,
                         "Files of OTLP JSON lines, plain or gzip; \"-\" for standard input");
  import_cmd
      ->add_option(
          "--url", import_options.url,
          "Address of the running kelvra (default: the shared one, else " + std::string(kDefaultServerUrl) + ")")
      ->multi_option_policy(kLast);

  try {
    // The list must name every option that takes a value. An option left out would lose both the
    // "--x=" empty-value rewrite and the protection of its next word. The positional "files" needs
    // no entry.
    app.parse(ParserArguments(
        argc, argv,
        {"--host", "--ondrel-http-port", "--env-file", "--target", "--shared-url", "--url", "-o", "--output"}));
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::ParseError& e) {
    // CLI11 signals a subcommand's help as a ParseError with exit code 0. The help printed is that
    // of whichever subcommand was parsed, else the root's.
    if (e.get_exit_code() == 0) {  // help of a subcommand
      const CLI::App* sub = install->parsed()      ? install
                            : export_cmd->parsed() ? export_cmd
                            : import_cmd->parsed() ? import_cmd
                                                   : &app;
      std::fputs(sub->help().c_str(), stdout);
      return 0;
    }
    return Fail(DescribeParseError(e));
  }

  // --version is handled before any subcommand, so it wins even when one was given.
  if (show_version) {
    std::printf("kelvra version %s\n", BuildVersion());
    return 0;
  }
  // Subcommands are checked in a fixed order and only the first parsed one runs. The root flags it
  // was given are parsed but not used.
  if (install->parsed()) {
    if (!install->remaining().empty()) return Fail(DescribeExtras(install->remaining()));
    Status s = RunInstall(install_options);
    return s.ok() ? 0 : Fail(s.message());
  }
  if (export_cmd->parsed()) {
    if (!export_cmd->remaining().empty()) return Fail(DescribeExtras(export_cmd->remaining()));
    Status s = RunExport(export_options);
    return s.ok() ? 0 : Fail(s.message());
  }
  if (import_cmd->parsed()) {
    if (!import_cmd->remaining().empty()) return Fail(DescribeExtras(import_cmd->remaining()));
    Status s = RunImport(import_options);
    return s.ok() ? 0 : Fail(s.message());
  }
  // Root leftovers only matter when no subcommand ran.
  if (!app.remaining().empty()) return Fail(DescribeExtras(app.remaining()));

  // The env file is loaded before the configuration is resolved and validated, so those steps see
  // the process environment after loading.
  if (Status s = LoadConfiguredEnvFile(flags.env_file); !s.ok()) return Fail(s.message());
  StatusOr<RunConfig> config = ValidateRunConfig(ResolveRunConfig(flags));
  if (!config.ok()) return Fail(config.status().message());
  // Exit status 0 follows whenever Serve returns; it reports no status of its own.
  Serve(*config);
  return 0;
}

}  // namespace kelvra::cli
