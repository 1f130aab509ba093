// `kelvra install` of the real executable, into a temporary home.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "cli/install_test_files.h"
#include "testing/subprocess.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;
using cli::testing::IsLink;
using cli::testing::LinkText;
using cli::testing::ModeOf;
using cli::testing::ReadFile;
using cli::testing::TempDir;
using testing::Subprocess;

// The path of the built kelvra executable, from the KELVRA_EXECUTABLE macro given at build time.
const std::string kKelvra = KELVRA_EXECUTABLE;

// The weaver the install must copy lives in the same folder as the built kelvra; the path is cut
// at its last '/'.
std::string SiblingWeaver() { return kKelvra.substr(0, kKelvra.rfind('/')) + "/weaver"; }

bool SameBytes(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  // False when either file cannot be opened; the four-iterator std::equal also needs both files to
  // have the same length.
  return fa && fb &&
         std::equal(std::istreambuf_iterator<char>(fa), std::istreambuf_iterator<char>(),
                    std::istreambuf_iterator<char>(fb), std::istreambuf_iterator<char>());
}

struct InstallRun {
  int status;
  std::string out, err;
};

// Runs "kelvra install" with the given arguments and environment, waiting up to 120 seconds, and
// returns its exit status and captured output.
InstallRun Install(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  std::vector<std::string> argv = {"install"};
  argv.insert(argv.end(), args.begin(), args.end());
  Subprocess p(kKelvra, argv, env);
  const int status = p.Wait(120s);
  return {status, p.out(), p.err()};
}

// Each case must exit with status 1, print exactly one error line and nothing on standard output;
// the home folder must still be empty at the end, which shows every check runs before the first
// write.
TEST(InstallProcessTest, RefusesBadTargetsBeforeDoingAnything) {
  TempDir home;
  const std::map<std::string, std::string> env = {{"HOME", home.path()},
                                                  {"KELVRA_DISABLE_SHARED_ONDREL_DETECTION", "1"}};
  const std::string supported = "(supported: claude-code, codex, copilot, cursor, kiro, windsurf)";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--target=Codex"}, "unknown target: Codex " + supported},
      {{"--target=cursor", "--target", "nope"}, "unknown target: nope " + supported},
      {{"--target", "cursor,"}, "target cannot be empty " + supported},
      {{"--target="}, "target cannot be empty " + supported},
      {{}, "required flag(s) \"target\" not set"},
      {{"--target=cursor", "--shared-url=ftp://host"},
       "install target cursor: invalid --shared-url: ftp://host must use http or https"},
  };
  for (const Case& c : cases) {
    const InstallRun run = Install(c.args, env);
    EXPECT_EQ(run.status, 1) << c.error;
    EXPECT_EQ(run.err, "Error: " + c.error + "\n");
    EXPECT_EQ(run.out, "");
  }
  EXPECT_EQ(cli::testing::List(home.path()), std::vector<std::string>{});
}

TEST(InstallProcessTest, InstallsItselfTheCheckerAndTheSkills) {
  TempDir home;
  // Detection is off, so the run must take the local-process path.
  const InstallRun run =
      Install({"--target=claude-code"}, {{"HOME", home.path()}, {"KELVRA_DISABLE_SHARED_ONDREL_DETECTION", "1"}});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string d = home / ".claude/skills/kelvra";
  EXPECT_EQ(run.out, "Installing kelvra to " + d +
                         "\n"
                         "  Skills installed (includes references).\n"
                         "  Skill symlinks created for agent discovery.\n"
                         "  Binary installed.\n"
                         "  Weaver runtime installed.\n"
                         "  MCP configured in " +
                         (home / ".claude.json") +
                         " to launch a local kelvra process.\n"
                         "\n"
                         "Done. Restart claude-code to activate the MCP server.\n");
  // Both copies must match the built files byte for byte, and the installed kelvra must have mode
  // 0755.
  EXPECT_TRUE(SameBytes(d + "/kelvra", kKelvra));
  EXPECT_TRUE(SameBytes(d + "/weaver", SiblingWeaver()));
  EXPECT_EQ(ModeOf(d + "/kelvra"), 0755u);
  // The discovery link is relative to ~/.claude/skills, so it keeps working if the home folder
  // moves.
  EXPECT_EQ(LinkText(home / ".claude/skills/otel-verify"), "kelvra/otel-verify");
  EXPECT_EQ(ReadFile(home / ".claude.json"),
            "{\n  \"mcpServers\": {\n    \"kelvra\": {\n      \"args\": [],\n"
            "      \"command\": \"" +
                d + "/kelvra\"\n    }\n  }\n}\n");

  // The installed copy answers as kelvra.
  Subprocess version(d + "/kelvra", {"--version"}, {});
  EXPECT_EQ(version.Wait(60s), 0);
  EXPECT_EQ(version.out().rfind("kelvra version ", 0), 0u) << version.out();
}

TEST(InstallProcessTest, DetectsARunningKelvraOfTheSameHome) {
  TempDir home;
  const int port = testing::FreeTcpPort();
  Subprocess server(kKelvra, {},
                    {{"HOME", home.path()},
                     {"PORT", std::to_string(port)},
                     {"OTLP_HTTP_PORT", std::to_string(testing::FreeTcpPort())},
                     {"OTLP_GRPC_PORT", std::to_string(testing::FreeTcpPort())}});
  // The server runs with the same HOME, and its "Agent setup:" line on standard error is taken as
  // the sign that it is ready.
  ASSERT_TRUE(server.WaitForStderr("Agent setup:", 60s)) << server.err();

  const InstallRun run =
      Install({"--target", "cursor"}, {{"HOME", home.path()}, {"KELVRA_DISABLE_SHARED_ONDREL_DETECTION", ""}});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  EXPECT_NE(run.out.find("  MCP configured in " + (home / ".cursor/mcp.json") + " to reuse detected shared server " +
                         url + ".\n\nDone. Start the shared kelvra server before using cursor:\n  kelvra\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(ReadFile(home / ".cursor/mcp.json"),
            "{\n  \"mcpServers\": {\n    \"kelvra\": {\n      \"type\": \"http\",\n      \"url\": \"" + url +
                "\"\n    }\n  }\n}\n");
  // The server must stop on SIGTERM and exit with status 0.
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(30s), 0);
}

}  // namespace
}  // namespace kelvra
