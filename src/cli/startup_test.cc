// Start-up and shut-down of the real executable: the shared state file, the
// tokens, the fatal start-up conditions and the shut-down deadline.
#include <arpa/inet.h>
#include <dirent.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/shared_state.h"
#include "testing/subprocess.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;
using testing::Subprocess;

// Three ports that were free a moment ago, all different: each is held
// until every one is known.
std::vector<int> FreePorts(int count) {
  // Binding to port 0 lets the kernel pick a free port. Keeping every socket open until all ports
  // are read stops it from handing out the same port twice, and closing them afterwards frees the
  // ports for the server.
  std::vector<int> fds, ports;
  for (int i = 0; i < count; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    fds.push_back(fd);
    ports.push_back(ntohs(addr.sin_port));
  }
  for (int fd : fds) close(fd);
  return ports;
}

// A listening socket on 127.0.0.1 that keeps a port busy while it lives.
struct BusyPort {
  // The member initialiser creates the socket before the constructor body binds it to an ephemeral
  // loopback port and listens on it.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  BusyPort() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd, 1);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~BusyPort() { close(fd); }
};

// A home folder of its own for each test, removed afterwards.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place and creates the folder, so each test gets an empty HOME
    // with its own state file.
    char tmpl[] = "/tmp/kelvra-home-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home_ = tmpl;
  }
  // Removes the folder together with the state file and anything else the server left in it.
  void TearDown() override { std::system(("rm -rf " + home_).c_str()); }

  std::string StatePath() const { return home_ + "/.kelvra/shared-ondrel.json"; }
  bool StateFileExists() const {
    struct stat info;
    return stat(StatePath().c_str(), &info) == 0;
  }
  int64_t StatePid() const {
    auto state = cli::ReadSharedOndrelState(StatePath());
    // 0 stands for "no readable state file" and never equals a child's pid.
    return state.ok() && state->has_value() ? (*state)->pid : 0;
  }

  // Environment of one server on three fresh ports; `ui_port` receives the main port.
  std::map<std::string, std::string> Env(int* ui_port = nullptr) const {
    // The two empty variables override whatever the test runner's environment holds; a blank
    // control token is one that EnsureOndrelControlToken replaces with a generated token.
    std::vector<int> ports = FreePorts(3);
    if (ui_port) *ui_port = ports[0];
    return {{"HOME", home_},
            {"PORT", std::to_string(ports[0])},
            {"OTLP_HTTP_PORT", std::to_string(ports[1])},
            {"OTLP_GRPC_PORT", std::to_string(ports[2])},
            {"KELVRA_ENV_FILE", ""},
            {"KELVRA_CONTROL_TOKEN", ""}};
  }

  std::string home_;
};

std::string LaunchToken(const std::string& banner) {
  std::smatch m;
  // The token is the rest of the line after the marker, in the base64url alphabet. No match gives
  // an empty string, which fails the 43-character checks.
  if (!std::regex_search(banner, m, std::regex("#kelvra-cloud-control=([A-Za-z0-9_-]*)\n"))) return "";
  return m[1];
}

TEST_F(StartupTest, FatalStartupConditions) {
  // The gRPC-on-every-interface case leaves OTLP_GRPC_HOST at its default, unlike the next test,
  // which sets it to loopback and starts.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> busy;  // variables whose port is held by another listener
    std::map<std::string, std::string> env;
    std::string message;
  } cases[] = {
      {"busy OTLP/HTTP port", {}, {"OTLP_HTTP_PORT"}, {}, "failed to start OTLP receiver: "},
      {"busy OTLP/gRPC port", {}, {"OTLP_GRPC_PORT"}, {}, "failed to start OTLP receiver: "},
      {"busy main port", {}, {"PORT"}, {}, "failed to start HTTP server: "},
      // The receivers start before the main listener.
      {"busy main and OTLP/HTTP ports", {}, {"PORT", "OTLP_HTTP_PORT"}, {}, "failed to start OTLP receiver: "},
      {"OTLP/gRPC on every interface",
       {"--host", "0.0.0.0"},
       {},
       {},
       "failed to start OTLP receiver: start connection tracker: grpc proxy: gRPC proxy address"},
  };
  // Each case gets fresh ports and its own busy listeners, which close when the vector goes out of
  // scope at the end of the iteration.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = Env();
    std::vector<std::unique_ptr<BusyPort>> busy;
    for (const std::string& variable : c.busy) {
      busy.push_back(std::make_unique<BusyPort>());
      // Overwrites the port that Env chose, so the server is pointed at a port another socket
      // already listens on.
      env[variable] = std::to_string(busy.back()->port);
    }
    for (const auto& [k, v] : c.env) env[k] = v;
    Subprocess kelvra(KELVRA_EXECUTABLE, c.args, env);
    EXPECT_EQ(kelvra.Wait(30s), 1);
    EXPECT_NE(kelvra.err().find(c.message), std::string::npos) << kelvra.err();
    // With no banner and no state file, the failure must have come before the server announced
    // itself or wrote the shared state.
    EXPECT_EQ(kelvra.err().find("Agent setup:"), std::string::npos);
    EXPECT_EQ(kelvra.out(), "");
    EXPECT_FALSE(StateFileExists());
  }
}

TEST_F(StartupTest, AllInterfacesWithALoopbackGrpcHost) {
  int port = 0;
  auto env = Env(&port);
  env["OTLP_GRPC_HOST"] = "127.0.0.1";
  Subprocess kelvra(KELVRA_EXECUTABLE, {"--host", "0.0.0.0"}, env);
  ASSERT_TRUE(kelvra.WaitForStderr("Agent setup:", 30s)) << kelvra.err();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  EXPECT_NE(kelvra.err().find("Telemetry Explorer:  " + base + "/#kelvra-cloud-control="), std::string::npos);
  auto state = cli::ReadSharedOndrelState(StatePath());
  ASSERT_TRUE(state.ok() && state->has_value());
  EXPECT_EQ((*state)->base_url, base);
  // SIGTERM is a clean shut-down, so Wait must report 0.
  kelvra.Signal(SIGTERM);
  EXPECT_EQ(kelvra.Wait(30s), 0);
}

// The state file describes the newest server: a server that exits leaves a
// newer server's file alone, a killed one leaves its own, the next replaces it.
TEST_F(StartupTest, StateFileFollowsTheNewestServer) {
  int first_port = 0;
  auto first_env = Env(&first_port);
  // The surrounding spaces and tab check that the server trims the inherited control token before
  // writing it to the state file.
  first_env["KELVRA_CONTROL_TOKEN"] = "  chosen-by-parent \t";
  // A caller-supplied launch token must be replaced; the 43-character check below would fail on
  // this value.
  first_env["KELVRA_CLOUD_BROWSER_LAUNCH_TOKEN"] = "set-by-caller";
  Subprocess first(KELVRA_EXECUTABLE, {}, first_env);
  ASSERT_TRUE(first.WaitForStderr("Agent setup:", 30s)) << first.err();

  std::ifstream in(StatePath());
  std::stringstream text;
  text << in.rdbuf();
  const std::string base = "http://127.0.0.1:" + std::to_string(first_port);
  // The pattern pins the exact layout: sorted keys, two-space indent, a UTC timestamp and a
  // trailing newline.
  EXPECT_TRUE(std::regex_match(text.str(), std::regex("\\{\n"
                                                      "  \"baseUrl\": \"" +
                                                      base +
                                                      "\",\n"
                                                      "  \"controlToken\": \"chosen-by-parent\",\n"
                                                      "  \"healthUrl\": \"" +
                                                      base +
                                                      "/api/health\",\n"
                                                      "  \"mcpUrl\": \"" +
                                                      base +
                                                      "/mcp\",\n"
                                                      "  \"pid\": " +
                                                      std::to_string(first.pid()) +
                                                      ",\n"
                                                      "  \"updatedAt\": \"[0-9T:.-]+Z\"\n"
                                                      "\\}\n")))
      << text.str();
  struct stat info;
  ASSERT_EQ(stat(StatePath().c_str(), &info), 0);
  // The file carries the control token, and the test requires owner-only modes on the file and on
  // its folder.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(stat((home_ + "/.kelvra").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  std::vector<std::string> entries;
  DIR* dir = opendir((home_ + "/.kelvra").c_str());
  while (dirent* e = readdir(dir)) {
    // Skips "." and ".." and other dot-names, but keeps any name containing ".tmp-", so a leftover
    // temporary file would appear in the list.
    if (e->d_name[0] != '.' || std::string(e->d_name).find(".tmp-") != std::string::npos) entries.push_back(e->d_name);
  }
  closedir(dir);
  EXPECT_EQ(entries, std::vector<std::string>{"shared-ondrel.json"});  // no temporary file

  const std::string first_token = LaunchToken(first.err());
  EXPECT_EQ(first_token.size(), 43u) << first.err();

  // The second server overwrites the state file while the first still runs, and it draws its own
  // launch token.
  Subprocess second(KELVRA_EXECUTABLE, {}, Env());
  ASSERT_TRUE(second.WaitForStderr("Agent setup:", 30s)) << second.err();
  EXPECT_EQ(StatePid(), second.pid());
  const std::string second_token = LaunchToken(second.err());
  EXPECT_EQ(second_token.size(), 43u);
  EXPECT_NE(second_token, first_token);

  // The first server's exit must not delete the file, which now names the second.
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(30s), 0);
  EXPECT_EQ(StatePid(), second.pid());

  // SIGKILL gives no chance to clean up, so the file still names the dead pid.
  second.Signal(SIGKILL);
  second.Wait(30s);
  EXPECT_EQ(StatePid(), second.pid());

  // A new server replaces the stale file and, because the file is still its own, removes it on a
  // clean exit.
  Subprocess third(KELVRA_EXECUTABLE, {}, Env());
  ASSERT_TRUE(third.WaitForStderr("Agent setup:", 30s)) << third.err();
  EXPECT_EQ(StatePid(), third.pid());
  third.Signal(SIGTERM);
  EXPECT_EQ(third.Wait(30s), 0);
  EXPECT_FALSE(StateFileExists());
}

// Returns -1, with the socket closed, when nothing accepts on the port.
int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends `request` on a new connection and reads until `expected` arrives;
// the connection stays open. -1 when the answer did not come.
int OpenAndExpect(int port, const std::string& request, const std::string& expected) {
  int fd = Connect(port);
  if (fd < 0) return -1;
  (void)!write(fd, request.data(), request.size());
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  char buf[4096];
  // The 20 s limit and the 100 ms poll keep a silent server from hanging the test; a read of 0 or
  // less means the peer closed the connection or the read failed.
  while (got.find(expected) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  if (got.find(expected) == std::string::npos) {
    ADD_FAILURE() << "expected " << expected << " in " << got;
    close(fd);
    return -1;
  }
  // The caller owns the returned descriptor and must close it.
  return fd;
}

// Shut-down ends within its deadline even while clients hold calls open: a
// live-update page, an MCP event stream, a gRPC call that never sends its
// message and an OTLP/HTTP body that never completes. A second interrupt
// during shut-down does not cut it short.
TEST_F(StartupTest, ShutdownEndsWithinTheDeadlineWithCallsHeldOpen) {
  int port = 0;
  auto env = Env(&port);
  // The OTLP ports are read back from the environment Env built, since only the main port comes
  // back through its argument.
  const int otlp_http_port = std::stoi(env["OTLP_HTTP_PORT"]);
  const std::string grpc_address = "127.0.0.1:" + env["OTLP_GRPC_PORT"];
  Subprocess kelvra(KELVRA_EXECUTABLE, {}, env);
  ASSERT_TRUE(kelvra.WaitForStderr("Agent setup:", 30s)) << kelvra.err();
  ASSERT_TRUE(StateFileExists());

  const std::string host = "127.0.0.1:" + std::to_string(port);
  std::vector<int> open_fds;
  // A WebSocket upgrade with a same-host Origin; the 101 answer shows the live-update socket is
  // open and being held.
  open_fds.push_back(OpenAndExpect(port,
                                   "GET /api/ws HTTP/1.1\r\nHost: " + host +
                                       "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                                       "Origin: http://" +
                                       host + "\r\n\r\n",
                                   "HTTP/1.1 101"));
  // An event-stream request, held open once the server has sent its connected comment.
  open_fds.push_back(OpenAndExpect(port, "GET /mcp HTTP/1.1\r\nHost: " + host + "\r\nAccept: text/event-stream\r\n\r\n",
                                   ": connected"));
  int stalled = Connect(otlp_http_port);
  ASSERT_GE(stalled, 0);
  // Content-Length promises 100000 bytes but only ten are sent, so the server keeps waiting for
  // the rest of the body.
  const std::string partial =
      "POST /v1/traces HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-protobuf\r\n"
      "Content-Length: 100000\r\n\r\n0123456789";
  (void)!write(stalled, partial.data(), partial.size());
  open_fds.push_back(stalled);
  for (int fd : open_fds) ASSERT_GE(fd, 0);

  // A gRPC export call whose request message never comes.
  auto channel = grpc::CreateChannel(grpc_address, grpc::InsecureChannelCredentials());
  grpc::GenericStub stub(channel);
  grpc::ClientContext context;
  grpc::CompletionQueue queue;
  // StartCall with no Write leaves the export call open without a request message; tag 1 is the
  // start event that Next reads back.
  auto call = stub.PrepareCall(&context, "/opentelemetry.proto.collector.trace.v1.TraceService/Export", &queue);
  call->StartCall(reinterpret_cast<void*>(1));
  void* tag = nullptr;
  bool ok = false;
  ASSERT_TRUE(queue.Next(&tag, &ok));
  ASSERT_TRUE(ok) << "the gRPC call did not start";

  const auto signalled = std::chrono::steady_clock::now();
  kelvra.Signal(SIGTERM);
  // The second signal arrives while shut-down is under way; the process must neither end early nor
  // change its status.
  std::this_thread::sleep_for(1s);
  kelvra.Signal(SIGINT);
  // The deadline is 5 s; the watchdog ends whatever is left half a second later.
  const int status = kelvra.Wait(8s);
  const auto took = std::chrono::steady_clock::now() - signalled;
  EXPECT_EQ(status, 0) << kelvra.err();
  // 7 s leaves slack over the deadline plus the watchdog's margin for process scheduling.
  EXPECT_LT(took, 7s);
  // Even with calls held open, shut-down must remove the state file.
  EXPECT_FALSE(StateFileExists());

  for (int fd : open_fds) close(fd);
  // Before the context, call and queue are destroyed at the end of scope, the call must be
  // cancelled and finished, and the queue shut down and drained.
  context.TryCancel();
  grpc::Status finished;
  call->Finish(&finished, reinterpret_cast<void*>(2));
  queue.Shutdown();
  while (queue.Next(&tag, &ok)) {
  }
}

}  // namespace
}  // namespace kelvra
