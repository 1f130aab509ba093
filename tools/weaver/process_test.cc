// The built weaver executable as kelvra runs it: the live-check command
// line, /health, OTLP/gRPC exports, /stop, the JSON lines and the exit
// status. Standard output and error go to files, so a large output never
// blocks the checker while the test is busy sending.

#include <fcntl.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "json/parse.h"
#include "net/test_client.h"
#include "otlp/encode.h"
#include "testing/subprocess.h"

// environ is passed to posix_spawn so that the checker runs with the test's environment.
extern char** environ;

namespace kelvra::weaver {
namespace {

using namespace std::chrono_literals;
using json::Value;

// Full gRPC method paths of the three OTLP export services. They are called through a generic
// stub, so the test needs no generated service code.
constexpr const char* kTracesMethod = "/opentelemetry.proto.collector.trace.v1.TraceService/Export";
constexpr const char* kMetricsMethod = "/opentelemetry.proto.collector.metrics.v1.MetricsService/Export";
constexpr const char* kLogsMethod = "/opentelemetry.proto.collector.logs.v1.LogsService/Export";

// Reads the whole file; a file that cannot be opened yields an empty string.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One run of the executable with its output in files.
class Weaver {
 public:
  // Spawns the checker with stdin from /dev/null and stdout and stderr going to files in a fresh
  // temporary directory. If the spawn fails, pid_ stays -1 and started() returns false.
  explicit Weaver(std::vector<std::string> args) {
    char pattern[] = "/tmp/weaver-test-XXXXXX";
    dir_ = mkdtemp(pattern);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (dir_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // WEAVER_EXECUTABLE serves as both the path that is spawned and argv[0].
    args.insert(args.begin(), WEAVER_EXECUTABLE);
    std::vector<char*> argv;
    // argv points into the strings of args, which live until the constructor returns, after the
    // spawn has taken place.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, WEAVER_EXECUTABLE, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }

  // A child that is still running is killed and reaped, so a failed assertion does not leave a
  // process holding the ports. The directory is removed after that.
  ~Weaver() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  bool started() const { return pid_ > 0; }
  void Signal(int sig) { kill(pid_, sig); }

  // The exit status (128 + signal for a signal), or -1 when it has not
  // ended within `limit`.
  int Wait(std::chrono::milliseconds limit) {
    // Polls with WNOHANG every 10 ms so that the limit holds. Once the child has been reaped,
    // later calls return the saved status, since a pid can be waited for only once.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!exited_) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        // For example, a child ended by SIGKILL (9) reports 137.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(10ms);
    }
    return status_;
  }

  bool Running() {
    if (exited_) return false;
    // Wait(0ms) reaps the child if it has exited, and it returns -1 only while the child still
    // runs.
    return Wait(0ms) == -1;
  }

  std::string out() const { return ReadFile(dir_ / "out"); }
  std::string err() const { return ReadFile(dir_ / "err"); }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
};

struct Ports {
  int otlp;
  int admin;
};

// FreeTcpPort can return the same port twice, so the admin port is drawn again until the two
// differ, which the checker requires.
Ports TwoFreePorts() {
  Ports ports{testing::FreeTcpPort(), testing::FreeTcpPort()};
  while (ports.admin == ports.otlp) ports.admin = testing::FreeTcpPort();
  return ports;
}

// Builds the command line that the process tests start the checker with, including the inactivity
// timeout.
std::vector<std::string> LiveCheckArgs(const Ports& ports, int inactivity_timeout = 0) {
  return {"registry",
          "live-check",
          "--format",
          "jsonl",
          "--otlp-grpc-port",
          std::to_string(ports.otlp),
          "--admin-port",
          std::to_string(ports.admin),
          "--inactivity-timeout",
          std::to_string(inactivity_timeout)};
}

// Polls /health until it answers 200; false when the process ends first
// or nothing answers for a long while.
bool WaitHealthy(Weaver& weaver, int admin_port) {
  // Allows up to 30 s. Running is checked after each failed probe, so a checker that exits early,
  // for example on a port clash, makes this return false at once.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (net::testing::RoundTrip(admin_port, "GET", "/health").status == 200) return true;
    if (!weaver.Running()) return false;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Makes one unary call through a generic stub, so the request bytes go out exactly as given, even
// when they are not valid protobuf. Tag 1 marks the call's single completion event. The queue is
// then shut down and drained, as gRPC requires before a CompletionQueue is destroyed.
grpc::Status Export(int port, const std::string& method, const std::string& request) {
  auto channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials());
  grpc::GenericStub stub(channel);
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + 60s);
  grpc::CompletionQueue queue;
  grpc::Slice slice(request);
  grpc::ByteBuffer message(&slice, 1);
  auto call = stub.PrepareUnaryCall(&context, method, message, &queue);
  call->StartCall();
  grpc::ByteBuffer response;
  grpc::Status status;
  call->Finish(&response, &status, reinterpret_cast<void*>(1));
  void* tag = nullptr;
  bool ok = false;
  queue.Next(&tag, &ok);
  queue.Shutdown();
  while (queue.Next(&tag, &ok)) {
  }
  return status;
}

// Splits the text on newlines and parses each line. A line that fails to parse is reported with
// its first 200 characters and left out.
std::vector<Value> JsonLines(const std::string& text) {
  std::vector<Value> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    auto parsed = json::ParseJson(line);
    EXPECT_TRUE(parsed.ok()) << line.substr(0, 200);
    if (parsed.ok()) lines.push_back(std::move(*parsed));
  }
  return lines;
}

records::Resource MakeResource(const std::string& service) {
  json::Object attributes;
  // An empty name gives a resource without service.name. The log export uses one to draw the
  // missing_service_name advice.
  if (!service.empty()) attributes.Set("service.name", service);
  records::Resource resource;
  resource.service_name = service;
  resource.attributes = json::MakeAttributes(std::move(attributes));
  return resource;
}

records::Span MakeSpan(int n, json::Object attributes) {
  records::Span span;
  span.trace_id = "0af7651916cd43dd8448eb211c80319c";
  char id[17];
  // The span id is n + 1 written as 16 hex digits, so ids are never all zero and differ for each
  // n; n = 0 gives "0000000000000001".
  std::snprintf(id, sizeof id, "%016x", n + 1);
  span.span_id = id;
  span.name = "GET /users";
  span.kind = records::SpanKind::kServer;
  span.resource = MakeResource("shop");
  span.scope = records::Scope{"http", "", ""};
  span.attributes = json::MakeAttributes(std::move(attributes));
  return span;
}

// Advice ids found anywhere in a sample.
void CollectIds(const Value& v, std::vector<std::string>& ids) {
  // An object counts as advice only when it has a string "id" and a "level", so other id fields
  // are not collected. The walk goes into every nested value.
  if (v.IsArray()) {
    for (const Value& e : v.AsArray()) CollectIds(e, ids);
  } else if (v.IsObject()) {
    if (const Value* id = v.Get("id"); id && id->IsString() && v.Get("level")) ids.push_back(id->AsString());
    for (const auto& [key, value] : v.AsObject()) CollectIds(value, ids);
  }
}

// Sends one span, one metric point and one log, then a request that cannot be decoded. It expects
// the undecodable request to be refused with INVALID_ARGUMENT and counted nowhere, and it expects
// exactly one advice id on each kind of line.
TEST(WeaverProcessTest, ChecksExportsAndWritesStatisticsAfterStop) {
  const Ports ports = TwoFreePorts();
  Weaver weaver(LiveCheckArgs(ports));
  ASSERT_TRUE(weaver.started());
  ASSERT_TRUE(WaitHealthy(weaver, ports.admin)) << weaver.err();

  json::Object span_attributes;
  span_attributes.Set("http.method", "GET");
  span_attributes.Set("http.route", "/users");
  EXPECT_TRUE(Export(ports.otlp, kTracesMethod, otlp::EncodeTracesProto({MakeSpan(0, span_attributes)})).ok());

  records::MetricDataPoint point;
  point.name = "http.server.request.duration";
  point.unit = "ms";
  point.type = "histogram";
  point.count = 1;
  point.resource = MakeResource("shop");
  EXPECT_TRUE(Export(ports.otlp, kMetricsMethod, otlp::EncodeMetricsProto({point})).ok());

  records::LogRecord log;
  log.body = "order placed";
  log.resource = MakeResource("");
  EXPECT_TRUE(Export(ports.otlp, kLogsMethod, otlp::EncodeLogsProto({log})).ok());

  // These bytes do not decode as a trace export request.
  const grpc::Status garbage = Export(ports.otlp, kTracesMethod, "\x0a\xff\xff\xff\xff\x0f");
  EXPECT_EQ(garbage.error_code(), grpc::StatusCode::INVALID_ARGUMENT);

  // /stop accepts only POST.
  EXPECT_EQ(net::testing::RoundTrip(ports.admin, "GET", "/stop").status, 405);
  EXPECT_EQ(net::testing::RoundTrip(ports.admin, "POST", "/stop").status, 200);
  ASSERT_EQ(weaver.Wait(30s), 0) << weaver.err();

  std::vector<Value> lines = JsonLines(weaver.out());
  ASSERT_FALSE(lines.empty());
  std::vector<std::string> span_ids, metric_ids, resource_ids, log_ids;
  for (const Value& line : lines) {
    if (const Value* s = line.Get("span")) CollectIds(*s, span_ids);
    if (const Value* m = line.Get("metric")) CollectIds(*m, metric_ids);
    if (const Value* r = line.Get("resource")) CollectIds(*r, resource_ids);
    if (const Value* l = line.Get("log")) {
      CollectIds(*l, log_ids);
      EXPECT_EQ(*l->Get("body"), Value("order placed"));
    }
  }
  EXPECT_EQ(span_ids, std::vector<std::string>{"deprecated_attribute"});
  EXPECT_EQ(metric_ids, std::vector<std::string>{"unit_mismatch"});
  EXPECT_EQ(resource_ids, std::vector<std::string>{"missing_service_name"});
  EXPECT_TRUE(log_ids.empty());

  // The statistics line comes last, after the metric samples that Finish writes.
  const Value& stats = lines.back();
  ASSERT_NE(stats.Get("total_entities"), nullptr) << weaver.out();
  // Two resources (shop, unnamed), a span, a log record and a metric.
  EXPECT_EQ(*stats.Get("total_entities"), Value(5));
  // Three advisories, one for each id expected above.
  EXPECT_EQ(*stats.Get("total_advisories"), Value(3));
  EXPECT_NE(weaver.err().find("weaver: live check ready"), std::string::npos) << weaver.err();
}

// gRPC receives at most 4 MiB per message by default. 3000 spans each carrying a 2000-byte route
// make a request over 5 MiB, so this test passes only if the checker raised that limit.
TEST(WeaverProcessTest, AcceptsMessagesLargerThanFourMiB) {
  const Ports ports = TwoFreePorts();
  Weaver weaver(LiveCheckArgs(ports));
  ASSERT_TRUE(WaitHealthy(weaver, ports.admin)) << weaver.err();
  std::vector<records::Span> spans;
  for (int i = 0; i < 3000; ++i) {
    json::Object attributes;
    attributes.Set("http.route", std::string(2000, 'r'));
    spans.push_back(MakeSpan(i, std::move(attributes)));
  }
  const std::string request = otlp::EncodeTracesProto(spans);
  ASSERT_GT(request.size(), 5u << 20);
  const grpc::Status status = Export(ports.otlp, kTracesMethod, request);
  EXPECT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(net::testing::RoundTrip(ports.admin, "POST", "/stop").status, 200);
  ASSERT_EQ(weaver.Wait(60s), 0) << weaver.err();
  const std::vector<Value> lines = JsonLines(weaver.out());
  ASSERT_FALSE(lines.empty());
  // All 3000 spans must be counted, so the large request was checked in full.
  EXPECT_EQ(*lines.back().Get("total_entities_by_type")->Get("span"), Value(3000));
}

// SIGTERM must end the check with exit status 0 and a statistics line alone. A 1 s inactivity
// timeout must end it with no /stop at all and name inactivity on stderr.
TEST(WeaverProcessTest, SignalsAndInactivityEndTheCheckWithItsStatistics) {
  {
    const Ports ports = TwoFreePorts();
    Weaver weaver(LiveCheckArgs(ports));
    ASSERT_TRUE(WaitHealthy(weaver, ports.admin)) << weaver.err();
    weaver.Signal(SIGTERM);
    ASSERT_EQ(weaver.Wait(30s), 0) << weaver.err();
    const std::vector<Value> lines = JsonLines(weaver.out());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(*lines[0].Get("total_entities"), Value(0));
  }
  {
    const Ports ports = TwoFreePorts();
    Weaver weaver(LiveCheckArgs(ports, 1));
    ASSERT_EQ(weaver.Wait(60s), 0) << weaver.err();
    const std::vector<Value> lines = JsonLines(weaver.out());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].Get("no_advice_count"), nullptr);
    EXPECT_NE(weaver.err().find("inactivity"), std::string::npos) << weaver.err();
  }
}

TEST(WeaverProcessTest, StartupFailuresExitWithStatusTwo) {
  // A bad command line.
  {
    // A command line without --otlp-grpc-port must exit with status 2, print the parser's message
    // and write nothing to stdout.
    Weaver weaver({"registry", "live-check", "--admin-port", "1"});
    EXPECT_EQ(weaver.Wait(30s), 2);
    EXPECT_EQ(weaver.err(), "Error: required flag --otlp-grpc-port not set\n");
    EXPECT_EQ(weaver.out(), "");
  }
  // A port another program holds.
  int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, and getsockname reads the choice back. The socket is
  // listening, so the checker cannot bind that port.
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
  const int taken = ntohs(addr.sin_port);
  {
    Ports ports = TwoFreePorts();
    while (ports.otlp == taken) ports.otlp = testing::FreeTcpPort();
    ports.admin = taken;
    Weaver weaver(LiveCheckArgs(ports));
    EXPECT_EQ(weaver.Wait(30s), 2);
    EXPECT_NE(weaver.err().find("Error: admin listener: listen tcp 127.0.0.1:" + std::to_string(taken)),
              std::string::npos)
        << weaver.err();
  }
  {
    Ports ports = TwoFreePorts();
    while (ports.admin == taken) ports.admin = testing::FreeTcpPort();
    ports.otlp = taken;
    Weaver weaver(LiveCheckArgs(ports));
    EXPECT_EQ(weaver.Wait(30s), 2);
    EXPECT_NE(weaver.err().find("Error: OTLP/gRPC receiver: listen 127.0.0.1:" + std::to_string(taken)),
              std::string::npos)
        << weaver.err();
  }
  // The socket is closed only after both runs, so the port stays taken for each of them.
  close(holder);
}

}  // namespace
}  // namespace kelvra::weaver
