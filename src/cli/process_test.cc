// Runs the built kelvra executable as a user would.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "testing/subprocess.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;
using testing::Subprocess;

// The executable path comes from a macro defined by the build.
std::string KelvraPath() { return KELVRA_EXECUTABLE; }

// Environment that isolates a run: its own ports and a home without an env file.
std::map<std::string, std::string> IsolatedEnv(int ui_port) {
  // HOME points at a path that does not exist. Both OTLP ports get free ports, so runs do not
  // collide. The launch token variable is preset so tests can check that the server replaces it.
  return {{"HOME", "/nonexistent-kelvra-home"},
          {"PORT", std::to_string(ui_port)},
          {"OTLP_HTTP_PORT", std::to_string(testing::FreeTcpPort())},
          {"OTLP_GRPC_PORT", std::to_string(testing::FreeTcpPort())},
          {"KELVRA_CLOUD_BROWSER_LAUNCH_TOKEN", "set-by-caller"}};
}

// One HTTP/1.0 GET; returns the whole response.
std::string HttpGet(int port, const std::string& path) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect returns an empty string, which then fails the callers' status-line checks.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return "";
  }
  // HTTP/1.0 makes the server close the connection after answering, so reading until end of stream
  // collects the whole response.
  std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  (void)!write(fd, request.data(), request.size());
  std::string response;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) response.append(buf, static_cast<size_t>(n));
  close(fd);
  return response;
}

TEST(ProcessTest, ServesPrintsTheBannerAndStopsOnSigterm) {
  const int port = testing::FreeTcpPort();
  Subprocess kelvra(KelvraPath(), {}, IsolatedEnv(port));
  // This is the last line of the start-up banner, so once it appears the lines above it have been
  // printed too.
  ASSERT_TRUE(kelvra.WaitForStderr("Agent setup:", 30s)) << kelvra.err();
  const std::string base = "127.0.0.1:" + std::to_string(port);
  // The launch token is made anew at every start, whatever the caller set.
  const std::string url_line = "  Telemetry Explorer:  http://" + base + "/#kelvra-cloud-control=";
  const size_t at = kelvra.err().find(url_line);
  ASSERT_NE(at, std::string::npos) << kelvra.err();
  // The token runs from the end of the URL prefix up to the newline that ends that line.
  const std::string token =
      kelvra.err().substr(at + url_line.size(), kelvra.err().find('\n', at) - at - url_line.size());
  // The preset value set-by-caller has 13 characters, so a 43-character token shows the server
  // made its own.
  EXPECT_EQ(token.size(), 43u) << token;
  EXPECT_NE(kelvra.err().find("  MCP endpoint:        http://" + base + "/mcp\n"), std::string::npos);

  const std::string health = HttpGet(port, "/api/health");
  // The first 12 bytes hold the protocol and the status code.
  EXPECT_EQ(health.substr(0, 12), "HTTP/1.0 200") << health;
  const std::string page = HttpGet(port, "/traces");
  EXPECT_EQ(page.substr(0, 12), "HTTP/1.0 200");
  EXPECT_NE(page.find("<title>Ondrel \xe2\x80\x94 Telemetry Explorer</title>"), std::string::npos);

  kelvra.Signal(SIGTERM);
  // SIGTERM must end the process with status 0 within the wait and print the shut-down message.
  EXPECT_EQ(kelvra.Wait(20s), 0);
  EXPECT_NE(kelvra.err().find("\nShutting down...\n"), std::string::npos);
  // Nothing may reach standard output in these runs; the banner and the errors go to standard
  // error.
  EXPECT_EQ(kelvra.out(), "");
}

TEST(ProcessTest, PortInUseIsFatal) {
  int blocker = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding port 0 lets the kernel choose a free loopback port. getsockname reads which one, and
  // listen keeps it occupied while the child tries to use it as its main port.
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(blocker, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(blocker, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);

  Subprocess kelvra(KelvraPath(), {}, IsolatedEnv(port));
  // Failing to listen must end the process with status 1.
  EXPECT_EQ(kelvra.Wait(30s), 1);
  EXPECT_NE(kelvra.err().find("failed to start HTTP server: "), std::string::npos) << kelvra.err();
  EXPECT_EQ(kelvra.out(), "");
  // The blocker is closed only after the child has exited, so the port stays taken for the whole
  // run.
  close(blocker);
}

TEST(ProcessTest, CommandLineErrors) {
  // An env file whose value holds a NUL byte, which no variable can carry.
  char nul_env[] = "/tmp/kelvra-process-test-XXXXXX";
  // mkstemp creates the file and fills in the XXXXXX name, which the expected message then quotes.
  const int fd = mkstemp(nul_env);
  ASSERT_GE(fd, 0);
  const char kNulLine[] =
      "PORT=13\0"
      "99\n";
  // The length drops only the terminating NUL, so the string keeps the embedded NUL and is 11
  // bytes long: 7 for PORT=13, 1 for the NUL, and 3 for the rest.
  const std::string nul_line(kNulLine, sizeof kNulLine - 1);
  ASSERT_EQ(write(fd, nul_line.data(), nul_line.size()), static_cast<ssize_t>(nul_line.size()));
  close(fd);
  const std::string nul_path = nul_env;

  const std::string port_zero = "Error: --ondrel-http-port must be a valid TCP port between 1 and 65535, got \"0\"\n";
  const std::string port_abc = "Error: --ondrel-http-port must be a valid TCP port between 1 and 65535, got \"abc\"\n";
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string error_line;
  } cases[] = {
      {{}, {{"PORT", "abc"}}, "Error: --ondrel-http-port must be a valid TCP port between 1 and 65535, got \"abc\"\n"},
      {{"--ondrel-http-port", "4318"},
       {},
       "Error: --otlp-http-port cannot use port 4318; Ondrel UI, REST API, and MCP HTTP already uses that port "
       "(--ondrel-http-port)\n"},
      {{"--env-file", "/nonexistent/kelvra.env"}, {}, "Error: load env file \"/nonexistent/kelvra.env\": "},
      {{"serve"}, {}, "Error: unknown command \"serve\" for \"kelvra\"\n"},
      {{"--bogus"}, {}, "Error: unknown flag: --bogus\n"},
      {{"install"}, {}, "Error: required flag(s) \"target\" not set\n"},
      {{"--host"}, {}, "Error: flag needs an argument: --host\n"},
      // "--flag=" is an empty value: it takes no next word and falls back to the variable.
      {{"--env-file=", "--ondrel-http-port=0"}, {}, port_zero},
      {{"--ondrel-http-port="}, {{"PORT", "abc"}}, port_abc},
      // A flag given twice takes its last value, an empty one included.
      {{"--ondrel-http-port", "3000", "--ondrel-http-port", "0"}, {}, port_zero},
      {{"--ondrel-http-port=0", "--ondrel-http-port="}, {{"PORT", "abc"}}, port_abc},
      {{"--env-file", nul_path},
       {},
       "Error: set env \"PORT\" from \"" + nul_path + "\" line 1: value holds a NUL byte\n"},
  };
  // Each run gets only HOME plus the case's own variables. Every case must exit with status 1
  // before serving.
  for (const auto& c : cases) {
    std::map<std::string, std::string> env = {{"HOME", "/nonexistent-kelvra-home"}};
    env.insert(c.env.begin(), c.env.end());
    Subprocess kelvra(KelvraPath(), c.args, env);
    EXPECT_EQ(kelvra.Wait(30s), 1) << c.error_line;
    // Only the start of standard error is compared, so the env-file case matches its fixed prefix
    // whatever system error text follows.
    EXPECT_EQ(kelvra.err().substr(0, c.error_line.size()), c.error_line);
    EXPECT_EQ(kelvra.out(), "");
  }
  // The temporary env file is removed once all cases have run.
  unlink(nul_path.c_str());
}

// "{port}" in a text replaced by the port.
std::string WithPort(std::string text, int port) {
  const size_t at = text.find("{port}");
  // Only the first {port} is replaced; 6 is the length of that marker.
  if (at != std::string::npos) text.replace(at, 6, std::to_string(port));
  return text;
}

// Command-line corners that must still start the server on the port meant.
TEST(ProcessTest, CommandLineCornersServeOnTheIntendedPort) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;  // over IsolatedEnv
  } cases[] = {
      {"port with a plus sign", {}, {{"PORT", "+{port}"}}},
      {"empty --host= takes no next word", {"--host=", "--ondrel-http-port={port}"}, {{"PORT", "abc"}}},
      {"last of two values", {"--ondrel-http-port", "abc", "--ondrel-http-port", "{port}"}, {}},
  };
  for (const auto& c : cases) {
    const int port = testing::FreeTcpPort();
    const std::string p = std::to_string(port);
    std::map<std::string, std::string> env = IsolatedEnv(port);
    // Case variables override the IsolatedEnv entries, with {port} filled in.
    for (const auto& [k, v] : c.env) env[k] = WithPort(v, port);
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(WithPort(a, port));
    Subprocess kelvra(KelvraPath(), args, env);
    // Reaching the end of the banner shows the process started listening despite the odd input.
    ASSERT_TRUE(kelvra.WaitForStderr("Agent setup:", 30s)) << c.label << "\n" << kelvra.err();
    EXPECT_NE(kelvra.err().find("  MCP endpoint:        http://127.0.0.1:" + p + "/mcp\n"), std::string::npos)
        << c.label << "\n"
        << kelvra.err();
    // This line checks that the gRPC host followed the default main host, since neither HOST nor
    // OTLP_GRPC_HOST is set.
    EXPECT_NE(kelvra.err().find("  OTLP/gRPC receiver:  127.0.0.1:" + env["OTLP_GRPC_PORT"] + "\n"), std::string::npos)
        << c.label << "\n"
        << kelvra.err();
    const std::string health = HttpGet(port, "/api/health");
    EXPECT_EQ(health.substr(0, 12), "HTTP/1.0 200") << c.label;
    kelvra.Signal(SIGTERM);
    EXPECT_EQ(kelvra.Wait(20s), 0) << c.label;
  }
}

TEST(ProcessTest, VersionFlag) {
  // An empty environment is passed. The version must go to standard output and the exit status
  // must be 0.
  Subprocess kelvra(KelvraPath(), {"--version"}, {});
  EXPECT_EQ(kelvra.Wait(30s), 0);
  EXPECT_EQ(kelvra.out(), "kelvra version dev\n");
}

}  // namespace
}  // namespace kelvra
