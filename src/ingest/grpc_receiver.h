#pragma once
// OTLP/gRPC receiver: serves the three export methods
//   /opentelemetry.proto.collector.trace.v1.TraceService/Export
//   /opentelemetry.proto.collector.metrics.v1.MetricsService/Export
//   /opentelemetry.proto.collector.logs.v1.LogsService/Export
// as opaque bytes (our own codec decodes them), answers each with an empty
// response message, and any other method with UNIMPLEMENTED. gzip-compressed
// messages are decompressed by gRPC itself, within the message limit (gRPC's
// 4 MiB unless the options raise it).
//
// It listens on its own address (a loopback port) and also serves client
// connections handed to it as accepted sockets (AddClientConnection). What to
// do with a request is the sink's business; the sink learns the call's peer
// text ("ipv4:127.0.0.1:PORT" for the listener, "fd:N" for a handed socket
// N), which is how a call is tied to its client connection.
//
// gRPC headers stay inside grpc_receiver.cc.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/status.h"
#include "ingest/otlp_signal.h"

namespace kelvra::ingest {

class GrpcExportSink {
 public:
  virtual ~GrpcExportSink() = default;
  // One export request (protobuf bytes) from the call with peer `peer`. An
  // error fails the call with INVALID_ARGUMENT and the error's text. Called
  // from gRPC's threads, several at a time.
  virtual Status Consume(OtlpSignal signal, std::string request, std::string_view peer) = 0;
};

struct GrpcReceiverOptions {
  // Largest request message accepted, after decompression; 0 keeps gRPC's
  // default of 4 MiB.
  int max_receive_message_bytes = 0;
};

class GrpcReceiver {
 public:
  // Serves on `address` ("127.0.0.1:0" picks a free port). `sink` must
  // outlive the receiver.
  static StatusOr<std::unique_ptr<GrpcReceiver>> Start(const std::string& address, GrpcExportSink* sink,
                                                       GrpcReceiverOptions options = {});
  ~GrpcReceiver();  // shuts down at once if still running
  GrpcReceiver(const GrpcReceiver&) = delete;
  GrpcReceiver& operator=(const GrpcReceiver&) = delete;

  // The bound "127.0.0.1:PORT".
  const std::string& address() const;
  int port() const;

  // Serves an accepted client socket as one more connection; the receiver
  // owns `fd` from now on and its calls carry the peer text "fd:<fd>".
  void AddClientConnection(int fd);

  // Stops taking calls, lets running ones finish until `deadline` and
  // cancels the rest; closes every connection. Later calls do nothing.
  void Shutdown(std::chrono::steady_clock::time_point deadline);

  struct Impl;

 private:
  explicit GrpcReceiver(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvra::ingest
