/*
 * Serves OTLP export calls through gRPC's callback generic service, so each request arrives as raw
 * bytes with no generated stubs. For each call ExportService picks a reactor by method path:
 * ExportReactor reads the one message, joins it into a string, passes it to the sink with the
 * call's peer text and answers with a zero-byte message, while UnimplementedReactor fails the call
 * at once. AddClientConnection and Shutdown share one mutex and flag, so a socket handed in once
 * shutdown has begun is closed instead of served.
 */
#include "ingest/grpc_receiver.h"

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/server_posix.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <vector>

#include "base/strings.h"

namespace kelvra::ingest {
namespace {

// Reads of each connection's socket take up to this much at a time.
constexpr int kReadChunkBytes = 512 << 10;

// The whole path must match exactly; any other method, including others of these services, yields
// nullopt and so UNIMPLEMENTED.
std::optional<OtlpSignal> SignalForMethod(std::string_view method) {
  if (method == "/opentelemetry.proto.collector.trace.v1.TraceService/Export") return OtlpSignal::kTraces;
  if (method == "/opentelemetry.proto.collector.metrics.v1.MetricsService/Export") return OtlpSignal::kMetrics;
  if (method == "/opentelemetry.proto.collector.logs.v1.LogsService/Export") return OtlpSignal::kLogs;
  return std::nullopt;
}

std::string Flatten(const grpc::ByteBuffer& buffer) {
  std::string out;
  std::vector<grpc::Slice> slices;
  if (!buffer.Dump(&slices).ok()) return out;
  out.reserve(buffer.Length());
  for (const grpc::Slice& s : slices) out.append(reinterpret_cast<const char*>(s.begin()), s.size());
  return out;
}

// A unary export call: read the one request, hand it to the sink, answer
// with the empty response message (zero bytes).
class ExportReactor : public grpc::ServerGenericBidiReactor {
 public:
  ExportReactor(GrpcExportSink* sink, OtlpSignal signal, std::string peer)
      : sink_(sink), signal_(signal), peer_(std::move(peer)) {
    // The only read starts in the constructor, so OnReadDone runs once per call.
    StartRead(&request_);
  }

  void OnReadDone(bool ok) override {
    // ok is false when no message arrived, as when the stream ended early or the call failed.
    if (!ok) {
      Finish(grpc::Status(grpc::StatusCode::INTERNAL, "export request message missing"));
      return;
    }
    // The request buffer is cleared right after, so its memory is not held while the response goes
    // out.
    Status consumed = sink_->Consume(signal_, Flatten(request_), peer_);
    request_.Clear();
    if (!consumed.ok()) {
      Finish(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "unmarshal: " + consumed.message()));
      return;
    }
    // An empty protobuf message serializes to zero bytes, so one empty slice is a valid Export
    // response.
    grpc::Slice empty("");
    response_ = grpc::ByteBuffer(&empty, 1);
    StartWriteAndFinish(&response_, grpc::WriteOptions(), grpc::Status::OK);
  }

  // Each reactor comes from new in CreateReactor, and OnDone is gRPC's last call on it, so it
  // deletes itself.
  void OnDone() override { delete this; }

 private:
  GrpcExportSink* const sink_;
  const OtlpSignal signal_;
  const std::string peer_;
  grpc::ByteBuffer request_;
  grpc::ByteBuffer response_;
};

class UnimplementedReactor : public grpc::ServerGenericBidiReactor {
 public:
  explicit UnimplementedReactor(const std::string& method) {
    Finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "unknown method " + method));
  }
  void OnDone() override { delete this; }
};

class ExportService : public grpc::CallbackGenericService {
 public:
  explicit ExportService(GrpcExportSink* sink) : sink_(sink) {}

  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* ctx) override {
    std::optional<OtlpSignal> signal = SignalForMethod(ctx->method());
    if (!signal) return new UnimplementedReactor(ctx->method());
    return new ExportReactor(sink_, *signal, ctx->peer());
  }

 private:
  GrpcExportSink* const sink_;
};

}  // namespace

struct GrpcReceiver::Impl {
  explicit Impl(GrpcExportSink* sink) : service(sink) {}

  ExportService service;
  std::unique_ptr<grpc::Server> server;
  std::string address;
  int port = 0;
  std::mutex mu;  // orders AddClientConnection against Shutdown
  bool shut_down = false;
};

GrpcReceiver::GrpcReceiver(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GrpcReceiver::~GrpcReceiver() { Shutdown(std::chrono::steady_clock::now()); }

StatusOr<std::unique_ptr<GrpcReceiver>> GrpcReceiver::Start(const std::string& address, GrpcExportSink* sink,
                                                            GrpcReceiverOptions options) {
  auto impl = std::make_unique<Impl>(sink);
  grpc::ServerBuilder builder;
  builder.AddListeningPort(address, grpc::InsecureServerCredentials(), &impl->port);
  builder.RegisterCallbackGenericService(&impl->service);
  builder.AddChannelArgument(GRPC_ARG_TCP_READ_CHUNK_SIZE, kReadChunkBytes);
  // The listener is private to this process: no second process may share it.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  if (options.max_receive_message_bytes > 0) builder.SetMaxReceiveMessageSize(options.max_receive_message_bytes);
  impl->server = builder.BuildAndStart();
  if (!impl->server || impl->port == 0)
    return Status::Error(StrFormat("listen %s: gRPC server did not start", address.c_str()));
  size_t colon = address.rfind(':');
  impl->address = address.substr(0, colon) + ":" + std::to_string(impl->port);
  return std::unique_ptr<GrpcReceiver>(new GrpcReceiver(std::move(impl)));
}

const std::string& GrpcReceiver::address() const { return impl_->address; }
int GrpcReceiver::port() const { return impl_->port; }

void GrpcReceiver::AddClientConnection(int fd) {
  std::lock_guard lock(impl_->mu);
  // The receiver owns fd, so after shutdown it closes the socket itself.
  if (impl_->shut_down) {
    ::close(fd);
    return;
  }
  // Under the mutex, so Shutdown cannot begin between the flag check and the hand-over.
  grpc::AddInsecureChannelFromFd(impl_->server.get(), fd);
}

void GrpcReceiver::Shutdown(std::chrono::steady_clock::time_point deadline) {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->shut_down) return;
    impl_->shut_down = true;
  }
  // gRPC takes wall-clock deadlines.
  const auto wall_deadline =
      std::chrono::system_clock::now() +
      std::chrono::duration_cast<std::chrono::system_clock::duration>(deadline - std::chrono::steady_clock::now());
  impl_->server->Shutdown(wall_deadline);
  impl_->server->Wait();
}

}  // namespace kelvra::ingest
