/*
 * Tests of the receiver, which shares one store with the test: exports over gRPC or OTLP/HTTP land
 * in the store tagged with an owner id naming the client connection. They are removed when that
 * connection closes, when the receiver shuts down, or when the sending process is reported dead.
 * The helpers open a client TCP socket by hand, so its local address is known and the expected
 * owner "grpc-<client address>" can be built. They also send raw bytes through a generic stub, so
 * bad payloads and unknown methods reach the server, and they poll for changes made on the
 * receiver's threads.
 */
#include "ingest/receiver.h"

#include <arpa/inet.h>
#include <grpcpp/create_channel_posix.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "base/strings.h"
#include "ingest/tcp_listener.h"
#include "ingest/test_requests.h"
#include "net/test_client.h"

namespace kelvra::ingest {
namespace {

// Full gRPC method paths; the generic stub sends raw bytes to them without generated service
// classes.
constexpr const char* kTraceExport = "/opentelemetry.proto.collector.trace.v1.TraceService/Export";
constexpr const char* kLogsExport = "/opentelemetry.proto.collector.logs.v1.LogsService/Export";
constexpr const char* kMetricsExport = "/opentelemetry.proto.collector.metrics.v1.MetricsService/Export";

// The port after the last colon, so "[::1]:4317" gives 4317 too; std::stoi throws when no digits
// follow.
int PortOf(const std::string& address) { return std::stoi(address.substr(address.rfind(':') + 1)); }

// Waits (up to 10 s) for something another thread makes true.
bool Eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last check after the deadline, so a condition that became true during the final sleep
  // still counts.
  return condition();
}

// Sends `body` as one unary call and blocks on the promise until the callback delivers the status,
// which keeps the context and buffers on this stack alive for the whole call.
grpc::Status Export(const std::shared_ptr<grpc::Channel>& channel, const std::string& method, const std::string& body,
                    bool gzip = false) {
  grpc::GenericStub stub(channel);
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  if (gzip) ctx.set_compression_algorithm(GRPC_COMPRESS_GZIP);
  grpc::Slice slice(body);
  grpc::ByteBuffer request(&slice, 1);
  grpc::ByteBuffer response;
  std::promise<grpc::Status> done;
  stub.UnaryCall(&ctx, method, grpc::StubOptions(), &request, &response,
                 [&done](grpc::Status s) { done.set_value(std::move(s)); });
  grpc::Status status = done.get_future().get();
  if (status.ok()) {
    EXPECT_EQ(response.Length(), 0u);  // the empty Export*ServiceResponse
  }
  return status;
}

// A gRPC channel over a TCP connection this test opened itself, so the
// client's port is known.
struct ClientChannel {
  std::shared_ptr<grpc::Channel> channel;
  std::string client_address;
};

// Connects over loopback to the port of `address` and reads the socket's own address, which is the
// peer address the receiver will see for this connection.
ClientChannel ConnectTo(const std::string& address) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(PortOf(address)));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string client = LocalAddressText(fd);
  // The channel is built over the already connected fd instead of dialing, so its traffic uses the
  // connection whose address was just read.
  return {grpc::CreateInsecureChannelFromFd("kelvra", fd), client};
}

// The distinct owner_conn_id values of all stored spans; spans stored with no owning connection
// show up as an empty string.
std::set<std::string> SpanOwners(store::Store& store) {
  std::set<std::string> owners;
  for (const auto& s : store.SnapshotSpans()) owners.insert(s.owner_conn_id);
  return owners;
}

class NeverFound : public ProcessFinder {
 public:
  StatusOr<int> FindOriginatingPid(const SocketTuple&) override { return Status::Error("lsof: not asked here"); }
};

// A liveness answer the test flips from its own thread; atomic because the receiver reads it from
// another thread.
class SwitchableLiveness : public ProcessLiveness {
 public:
  bool Alive(int) override { return alive_.load(); }
  std::atomic<bool> alive_{true};
};

class ReceiverTest : public ::testing::Test {
 protected:
  // Both listeners bind port 0 on loopback so the kernel picks free ports; returns null after a
  // failed start so callers can ASSERT on it.
  std::unique_ptr<Receiver> Start(std::vector<ReceiverOption> options = {}) {
    if (options.empty()) options.push_back(WithProcessFinder(std::make_shared<NeverFound>()));
    auto r = StartReceiver(store_, "127.0.0.1:0", "127.0.0.1:0", std::move(options));
    EXPECT_TRUE(r.ok()) << r.status().message();
    return r.ok() ? std::move(*r) : nullptr;
  }

  // Shared with each receiver the test starts, so assertions read exactly what ingestion stored.
  std::shared_ptr<store::Store> store_ = std::make_shared<store::Store>(100, std::chrono::nanoseconds(0));
};

TEST_F(ReceiverTest, GrpcExportsBelongToTheirClientConnectionUntilItCloses) {
  auto receiver = Start();
  ASSERT_TRUE(receiver);
  ClientChannel client = ConnectTo(receiver->grpc_address());
  // The owner id the receiver gives to exports on this connection: "grpc-" plus the client's
  // ip:port.
  const std::string conn_id = "grpc-" + client.client_address;

  ASSERT_TRUE(Export(client.channel, kTraceExport, testing::TracesProto("op", 3)).ok());
  grpc::Status gzipped = Export(client.channel, kLogsExport, testing::LogsProto("zipped"), /*gzip=*/true);
  ASSERT_TRUE(gzipped.ok()) << gzipped.error_message();

  grpc::Status unknown =
      Export(client.channel, "/opentelemetry.proto.collector.profiles.v1.ProfilesService/Export", "");
  EXPECT_EQ(unknown.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  // The decoder rejects these bytes: the error carries the "unmarshal: " prefix, and the metric
  // count checked below stays at zero.
  grpc::Status garbage = Export(client.channel, kMetricsExport, "\xff\xff\xff");
  EXPECT_EQ(garbage.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_TRUE(StartsWith(garbage.error_message(), "unmarshal: ")) << garbage.error_message();

  EXPECT_EQ(SpanOwners(*store_), std::set<std::string>{conn_id});
  ASSERT_EQ(store_->LogCount(), 1u);
  EXPECT_EQ(store_->SnapshotLogs()[0].body, "zipped");
  EXPECT_EQ(store_->SnapshotLogs()[0].owner_conn_id, conn_id);
  EXPECT_EQ(store_->MetricCount(), 0u);

  client.channel.reset();  // closes the client's TCP connection
  // Eviction runs on the receiver's side after the socket closes, so the test polls instead of
  // checking at once.
  EXPECT_TRUE(Eventually([&] { return store_->SpanCount() == 0 && store_->LogCount() == 0; }));
}

TEST_F(ReceiverTest, ClientsOfTheInternalPortAreStoredWithoutOwner) {
  auto receiver = Start();
  ASSERT_TRUE(receiver);
  ClientChannel front = ConnectTo(receiver->grpc_address());
  ASSERT_TRUE(Export(front.channel, kTraceExport, testing::TracesProto("via-front")).ok());

  // A channel dialed straight at the internal port bypasses the tracked front port, so its span is
  // stored with an empty owner.
  auto direct = grpc::CreateChannel(receiver->internal_grpc_address(), grpc::InsecureChannelCredentials());
  ASSERT_TRUE(Export(direct, kTraceExport, testing::TracesProto("direct")).ok());
  EXPECT_EQ(SpanOwners(*store_), (std::set<std::string>{"", "grpc-" + front.client_address}));

  front.channel.reset();
  // Closing the front connection removes only its own span; the unowned one stays.
  ASSERT_TRUE(Eventually([&] { return store_->SpanCount() == 1; }));
  EXPECT_EQ(store_->SnapshotSpans()[0].name, "direct");
}

TEST_F(ReceiverTest, ShutdownEvictsConnectionsStillOpen) {
  auto receiver = Start();
  ASSERT_TRUE(receiver);
  ClientChannel client = ConnectTo(receiver->grpc_address());
  ASSERT_TRUE(Export(client.channel, kTraceExport, testing::TracesProto("op")).ok());
  // The span count is checked right after Shutdown, with no polling, so eviction must have
  // finished by the time it returns.
  receiver->Shutdown();
  EXPECT_EQ(store_->SpanCount(), 0u);
  EXPECT_FALSE(Export(client.channel, kTraceExport, testing::TracesProto("late")).ok());
}

TEST_F(ReceiverTest, StartUpErrors) {
  auto busy = ListenTcp("127.0.0.1:0");
  ASSERT_TRUE(busy.ok());
  const std::string taken = LocalAddressText(*busy);

  struct Case {
    std::string grpc;
    std::string http;
    std::string want;
  } cases[] = {
      {"0.0.0.0:0", "127.0.0.1:0",
       "start connection tracker: grpc proxy: gRPC proxy address \"0.0.0.0:0\" must use a loopback host"},
      {":0", "127.0.0.1:0", "start connection tracker: grpc proxy: gRPC proxy address \":0\" must use a loopback host"},
      {"[::]:0", "127.0.0.1:0",
       "start connection tracker: grpc proxy: gRPC proxy address \"[::]:0\" must use a loopback host"},
      {"10.1.2.3:0", "127.0.0.1:0",
       "start connection tracker: grpc proxy: gRPC proxy address \"10.1.2.3:0\" must use a loopback host"},
      {"127.0.0.1", "127.0.0.1:0",
       "start connection tracker: grpc proxy: parse gRPC proxy address \"127.0.0.1\": address 127.0.0.1: missing "
       "port in address"},
      {taken, "127.0.0.1:0",
       StrFormat("start connection tracker: grpc proxy: listen %s: listen tcp %s: bind: address already in use",
                 taken.c_str(), taken.c_str())},
      {"127.0.0.1:0", taken,
       StrFormat("start connection tracker: http handler: listen %s: listen tcp %s: bind: address already in use",
                 taken.c_str(), taken.c_str())},
  };
  // Each case must fail with the exact message, wrapped first by the tracker prefix and then by
  // the proxy or handler prefix.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.grpc + " " + c.http);
    auto r = StartReceiver(store_, c.grpc, c.http);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().message(), c.want);
  }
  close(*busy);

  // A host name is accepted in any letter case and resolved, with IPv4 preferred, so the gRPC
  // address reports 127.0.0.1.
  auto local = StartReceiver(store_, "LocalHost:0", "127.0.0.1:0");
  ASSERT_TRUE(local.ok()) << local.status().message();
  EXPECT_TRUE(StartsWith((*local)->grpc_address(), "127.0.0.1:"));
}

TEST_F(ReceiverTest, HttpSenderIsFoundWithLsofAndEvictedWhenItExits) {
  auto liveness = std::make_shared<SwitchableLiveness>();
  // Passing options replaces the NeverFound default, so the sending process is looked up for real;
  // that sender is this test process.
  auto receiver = Start({WithProcessLiveness(liveness, std::chrono::milliseconds(10))});
  ASSERT_TRUE(receiver);
  const int port = PortOf(receiver->http_address());
  for (int i = 0; i < 2; ++i) {  // two connections
    // Each round trip opens a new connection, so the owners are numbered 1 and 2 and both carry
    // this process's pid.
    auto r = net::testing::RoundTrip(port, "POST", "/v1/traces", "", testing::TracesJson("from-http"));
    ASSERT_EQ(r.status, 200);
  }
  const int pid = getpid();
  EXPECT_EQ(SpanOwners(*store_),
            (std::set<std::string>{StrFormat("http-1-pid-%d", pid), StrFormat("http-2-pid-%d", pid)}));

  // Reporting the sender dead makes the receiver evict the spans of both connections.
  liveness->alive_ = false;
  EXPECT_TRUE(Eventually([&] { return store_->SpanCount() == 0; }));
}

}  // namespace
}  // namespace kelvra::ingest
