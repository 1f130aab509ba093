// The checker's command line as a table of argument lists and outcomes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "weaver/command_line.h"

namespace kelvra::weaver {
namespace {

// Every case must parse. Flags may come as "--flag value" or "--flag=value" and in any order. The
// fourth case gives --otlp-grpc-port twice, 5 and then 6, and expects 6, so a later value replaces
// an earlier one.
TEST(CommandLineTest, AcceptsTheLiveCheckInvocation) {
  struct Case {
    std::vector<std::string> args;
    // inactivity is the expected --inactivity-timeout in seconds; the cases that leave the flag
    // out expect 0.
    int grpc_port, admin_port, inactivity;
  };
  const std::vector<Case> cases = {
      {{"registry", "live-check", "--format", "jsonl", "--otlp-grpc-port", "4317", "--admin-port", "4320",
        "--inactivity-timeout", "0"},
       4317,
       4320,
       0},
      {{"registry", "live-check", "--otlp-grpc-port=1", "--admin-port=65535"}, 1, 65535, 0},
      {{"registry", "live-check", "--admin-port", "2", "--otlp-grpc-port", "3", "--inactivity-timeout", "30"},
       3,
       2,
       30},
      {{"registry", "live-check", "--otlp-grpc-port", "5", "--otlp-grpc-port", "6", "--admin-port", "7"}, 6, 7, 0},
  };
  for (const Case& c : cases) {
    StatusOr<Command> command = ParseCommandLine(c.args);
    ASSERT_TRUE(command.ok()) << command.status().message();
    EXPECT_FALSE(command->help);
    EXPECT_EQ(command->options.otlp_grpc_port, c.grpc_port);
    EXPECT_EQ(command->options.admin_port, c.admin_port);
    EXPECT_EQ(command->options.inactivity_timeout_seconds, c.inactivity);
    // Only the first case passes --format, yet every case expects "jsonl", so jsonl is also the
    // value when the flag is absent.
    EXPECT_EQ(command->options.format, "jsonl");
  }
}

// Help wins wherever it stands. The last list has no subcommand and an admin port of "x", and both
// would be refused without -h, as the refusal cases show for a missing subcommand.
TEST(CommandLineTest, HelpAnywhere) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"registry", "live-check", "--help"}, {"registry", "--admin-port", "x", "-h"}}) {
    StatusOr<Command> command = ParseCommandLine(args);
    ASSERT_TRUE(command.ok());
    EXPECT_TRUE(command->help);
  }
  // The usage text must spell out the full command that it describes.
  EXPECT_NE(UsageText().find("weaver registry live-check"), std::string::npos);
}

// Each case pairs an argument list with the exact message expected. The message is compared whole,
// so any change of wording in the parser breaks this test.
TEST(CommandLineTest, RefusesWithAClearError) {
  // Ports are accepted from 1 to 65535 and timeouts from 0 to 604800 seconds. "2x" and "5s" show
  // that a value must be whole digits with no suffix. The fourth case shows that a missing
  // subcommand is reported before any flag is looked at.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "missing command; run \"weaver registry live-check --help\""},
      {{"check"}, "unknown command \"check\" for \"weaver\""},
      {{"registry"}, "\"weaver registry\" needs a subcommand: live-check"},
      {{"registry", "--admin-port", "1"}, "\"weaver registry\" needs a subcommand: live-check"},
      {{"registry", "resolve"}, "unknown command \"resolve\" for \"weaver registry\""},
      {{"registry", "live-check", "--admin-port", "1"}, "required flag --otlp-grpc-port not set"},
      {{"registry", "live-check", "--otlp-grpc-port", "1"}, "required flag --admin-port not set"},
      {{"registry", "live-check", "--otlp-grpc-port", "1", "--admin-port", "1"},
       "--otlp-grpc-port and --admin-port must differ"},
      {{"registry", "live-check", "--otlp-grpc-port", "0", "--admin-port", "2"},
       "invalid value \"0\" for --otlp-grpc-port: a port number from 1 to 65535"},
      {{"registry", "live-check", "--otlp-grpc-port", "65536", "--admin-port", "2"},
       "invalid value \"65536\" for --otlp-grpc-port: a port number from 1 to 65535"},
      {{"registry", "live-check", "--otlp-grpc-port", "1", "--admin-port", "2x"},
       "invalid value \"2x\" for --admin-port: a port number from 1 to 65535"},
      {{"registry", "live-check", "--otlp-grpc-port", "1", "--admin-port", "2", "--inactivity-timeout", "-1"},
       "invalid value \"-1\" for --inactivity-timeout: a whole number of seconds from 0 to 604800"},
      {{"registry", "live-check", "--otlp-grpc-port", "1", "--admin-port", "2", "--inactivity-timeout", "5s"},
       "invalid value \"5s\" for --inactivity-timeout: a whole number of seconds from 0 to 604800"},
      {{"registry", "live-check", "--format", "json", "--otlp-grpc-port", "1", "--admin-port", "2"},
       "unsupported format \"json\": only jsonl is supported"},
      {{"registry", "live-check", "--otlp-grpc-port", "1", "--admin-port"}, "flag needs an argument: --admin-port"},
      {{"registry", "live-check", "--registry", "x"}, "unknown flag: --registry"},
      {{"registry", "live-check", "extra"}, "unexpected argument \"extra\""},
  };
  // The expected error is streamed into the ASSERT, so a list that is wrongly accepted shows which
  // case it was.
  for (const auto& [args, error] : cases) {
    StatusOr<Command> command = ParseCommandLine(args);
    ASSERT_FALSE(command.ok()) << error;
    EXPECT_EQ(command.status().message(), error);
  }
}

}  // namespace
}  // namespace kelvra::weaver
