/*
 * Turns the words after the program name into a Command for the live-check, or into a one-line
 * error. A help flag anywhere wins before any other check. Next, the first two words must be
 * "registry" and "live-check". Every later word must be a known flag, whose value follows "=" or
 * is the next word. The required ports and the rule that they differ are checked only after all
 * flags are read, so flag order does not matter.
 */
#include "weaver/command_line.h"

#include <charconv>
#include <optional>
#include <string_view>

#include "base/strings.h"

namespace kelvra::weaver {
namespace {

// One week, 604800 seconds, the bound quoted in the error text.
constexpr int kMaxInactivityTimeoutSeconds = 7 * 24 * 3600;

// from_chars must consume the whole text, so "80x", "+80" and " 80" are refused. So are values
// that overflow int and values outside [min, max]; "-5" parses but falls below a minimum of 0 or
// 1.
std::optional<int> ParseNumber(std::string_view text, int min, int max) {
  int value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max) return std::nullopt;
  return value;
}

}  // namespace

std::string UsageText() {
  return "Checks OTLP telemetry against the semantic-convention registry built into this program.\n"
         "\n"
         "Usage:\n"
         "  weaver registry live-check --format jsonl --otlp-grpc-port PORT --admin-port PORT\n"
         "                             [--inactivity-timeout SECONDS]\n"
         "\n"
         "It receives OTLP over gRPC on 127.0.0.1:PORT and answers GET /health and POST /stop on\n"
         "127.0.0.1 at the admin port. Standard output gets one JSON line per checked sample and a\n"
         "closing statistics line once the check stops: on POST /stop, SIGINT or SIGTERM, or after\n"
         "the inactivity time-out (0, the default, waits for ever).\n"
         "\n"
         "Flags:\n"
         "  --format jsonl               output format (only jsonl)\n"
         "  --otlp-grpc-port PORT        OTLP/gRPC port on 127.0.0.1 (required)\n"
         "  --admin-port PORT            port of /health and /stop on 127.0.0.1 (required)\n"
         "  --inactivity-timeout SECONDS stop after this long without telemetry (0: never)\n"
         "  -h, --help                   show this text\n";
}

StatusOr<Command> ParseCommandLine(const std::vector<std::string>& args) {
  Command command;
  for (const std::string& arg : args) {
    // Scanned before anything else, so "weaver bogus --help" prints the usage text rather than an
    // error.
    if (arg == "-h" || arg == "--help") {
      command.help = true;
      return command;
    }
  }
  if (args.empty()) return Status::Error("missing command; run \"weaver registry live-check --help\"");
  if (args[0] != "registry") return Status::Error("unknown command " + Quote(args[0]) + " for \"weaver\"");
  // A flag in the subcommand position is reported as a missing subcommand.
  if (args.size() < 2 || StartsWith(args[1], "-")) {
    return Status::Error("\"weaver registry\" needs a subcommand: live-check");
  }
  if (args[1] != "live-check") return Status::Error("unknown command " + Quote(args[1]) + " for \"weaver registry\"");

  bool have_grpc_port = false, have_admin_port = false;
  for (size_t i = 2; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (!StartsWith(arg, "--")) return Status::Error("unexpected argument " + Quote(arg));
    std::string flag(arg);
    std::optional<std::string> value;
    // Only the first "=" splits, so the value may itself contain "=".
    if (const size_t eq = arg.find('='); eq != std::string_view::npos) {
      flag = std::string(arg.substr(0, eq));
      value = std::string(arg.substr(eq + 1));
    }
    const bool known = flag == "--format" || flag == "--otlp-grpc-port" || flag == "--admin-port" ||
                       flag == "--inactivity-timeout";
    if (!known) return Status::Error("unknown flag: " + flag);
    // The next word is taken even if it starts with "--": "--format --admin-port" sets the format
    // value to "--admin-port", which is then refused as unsupported.
    if (!value) {
      if (i + 1 >= args.size()) return Status::Error("flag needs an argument: " + flag);
      value = args[++i];
    }
    const auto bad_value = [&](const char* what) {
      return Status::Error("invalid value " + Quote(*value) + " for " + flag + ": " + what);
    };
    // A flag given twice is accepted, and its later value wins.
    if (flag == "--format") {
      if (*value != "jsonl") return Status::Error("unsupported format " + Quote(*value) + ": only jsonl is supported");
      command.options.format = *value;
    } else if (flag == "--otlp-grpc-port" || flag == "--admin-port") {
      // Port 0 is refused, as is anything above 65535.
      std::optional<int> port = ParseNumber(*value, 1, 65535);
      if (!port) return bad_value("a port number from 1 to 65535");
      (flag == "--admin-port" ? command.options.admin_port : command.options.otlp_grpc_port) = *port;
      (flag == "--admin-port" ? have_admin_port : have_grpc_port) = true;
    } else {
      std::optional<int> seconds = ParseNumber(*value, 0, kMaxInactivityTimeoutSeconds);
      if (!seconds) return bad_value("a whole number of seconds from 0 to 604800");
      command.options.inactivity_timeout_seconds = *seconds;
    }
  }
  if (!have_grpc_port) return Status::Error("required flag --otlp-grpc-port not set");
  if (!have_admin_port) return Status::Error("required flag --admin-port not set");
  // The defaults are never equal here, since both ports were set to values from 1 to 65535.
  if (command.options.otlp_grpc_port == command.options.admin_port) {
    return Status::Error("--otlp-grpc-port and --admin-port must differ");
  }
  return command;
}

}  // namespace kelvra::weaver
