#pragma once
// The whole ingestion side as one object: the OTLP/gRPC receiver on an
// internal loopback port, the public gRPC listener in front of it, and the
// OTLP/HTTP server, all writing into one Store with the connection that
// delivered each record, and forwarding traces and metrics to cloud export.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/status.h"
#include "ingest/exporters.h"
#include "ingest/otlp_http_handler.h"
#include "ingest/pid_resolver.h"
#include "store/store.h"

namespace kelvra::ingest {

class ConnTracker;
class GrpcConnectionTable;
class GrpcReceiver;
class GrpcExportSink;

struct ReceiverConfig {
  std::shared_ptr<MetricsExporter> metrics_exporter;  // absent: no forwarding
  std::shared_ptr<TracesExporter> traces_exporter;
  // Seams for tests; the defaults ask lsof and send signal 0.
  std::shared_ptr<ProcessFinder> process_finder;
  std::shared_ptr<ProcessLiveness> process_liveness;
  std::chrono::milliseconds process_watch_interval = std::chrono::seconds(1);
  OtlpHttpLimits http_limits;
};

using ReceiverOption = std::function<void(ReceiverConfig&)>;
ReceiverOption WithMetricsExporter(std::shared_ptr<MetricsExporter> exporter);
ReceiverOption WithTracesExporter(std::shared_ptr<TracesExporter> exporter);
ReceiverOption WithProcessFinder(std::shared_ptr<ProcessFinder> finder);
ReceiverOption WithProcessLiveness(std::shared_ptr<ProcessLiveness> liveness,
                                   std::chrono::milliseconds watch_interval = std::chrono::seconds(1));

class Receiver {
 public:
  ~Receiver();  // Shutdown
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // Bound "host:port" texts: the public gRPC and HTTP listeners, and the
  // internal gRPC port (whose clients are stored without owner).
  const std::string& grpc_address() const;
  const std::string& http_address() const;
  const std::string& internal_grpc_address() const;

  // Shuts the connection tracker down (process watcher, gRPC listener, the
  // gRPC calls in flight, OTLP/HTTP server), then the gRPC receiver; calls
  // still open at `deadline` are cancelled. Later calls do nothing.
  void Shutdown(std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

 private:
  friend StatusOr<std::unique_ptr<Receiver>> StartReceiver(std::shared_ptr<store::Store>, const std::string&,
                                                           const std::string&, std::vector<ReceiverOption>);
  Receiver() = default;

  // Destroyed in reverse: the tracker before the receiver it feeds, the
  // receiver before its sink.
  std::unique_ptr<GrpcExportSink> sink_;
  std::shared_ptr<GrpcConnectionTable> grpc_connections_;
  std::unique_ptr<GrpcReceiver> grpc_;
  std::unique_ptr<ConnTracker> tracker_;
  std::once_flag shutdown_once_;
};

// Starts everything; on failure whatever had started is stopped again.
// Errors: "start traces receiver: ..." (the internal gRPC port) and
// "start connection tracker: ..." ("start connection tracker: grpc proxy:
// listen 127.0.0.1:4317: ..." for a busy public port, "start connection
// tracker: grpc proxy: gRPC proxy address \"0.0.0.0:4317\" must use a
// loopback host", "start connection tracker: http handler: listen ...").
StatusOr<std::unique_ptr<Receiver>> StartReceiver(std::shared_ptr<store::Store> store, const std::string& grpc_address,
                                                  const std::string& http_address,
                                                  std::vector<ReceiverOption> options = {});

}  // namespace kelvra::ingest
