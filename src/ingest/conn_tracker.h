#pragma once
// The two public OTLP listeners and the attribution of what arrives on them:
// the gRPC front (connections named "grpc-<client address>", evicted when
// they close) and the OTLP/HTTP server (connections named "http-N-pid-P" by
// their sending process, evicted when it exits).

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "base/status.h"
#include "ingest/exporters.h"
#include "ingest/otlp_http_handler.h"
#include "ingest/pid_resolver.h"
#include "store/store.h"

namespace kelvra::net {
class HttpServer;
}

namespace kelvra::ingest {

class GrpcConnectionTable;
class GrpcFront;
class GrpcReceiver;
class HttpConnTracker;

struct ConnTrackerConfig {
  std::shared_ptr<store::Store> store;
  // Serves the accepted gRPC clients; must outlive the tracker.
  GrpcReceiver* receiver = nullptr;
  std::shared_ptr<GrpcConnectionTable> grpc_connections;
  Exporters exporters;
  std::shared_ptr<ProcessFinder> process_finder;      // default: lsof
  std::shared_ptr<ProcessLiveness> process_liveness;  // default: signal 0
  std::chrono::milliseconds watch_interval = std::chrono::seconds(1);
  OtlpHttpLimits http_limits;
};

class ConnTracker {
 public:
  ~ConnTracker();  // Shutdown
  ConnTracker(const ConnTracker&) = delete;
  ConnTracker& operator=(const ConnTracker&) = delete;

  // Bound "host:port" of each public listener.
  const std::string& grpc_address() const { return grpc_address_; }
  const std::string& http_address() const { return http_address_; }

  // Stops the process watcher, stops accepting gRPC clients, shuts the
  // receiver down gracefully (running calls finish; every open gRPC
  // connection is then evicted), and shuts the OTLP/HTTP server down with a
  // 2-second limit. Neither waits past `deadline`: calls still open then are
  // cancelled. Later calls do nothing.
  void Shutdown(std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

 private:
  friend StatusOr<std::unique_ptr<ConnTracker>> StartConnTracker(const std::string&, const std::string&,
                                                                 ConnTrackerConfig);
  ConnTracker() = default;

  GrpcReceiver* receiver_ = nullptr;
  std::unique_ptr<GrpcFront> front_;
  std::shared_ptr<HttpConnTracker> http_tracker_;
  std::unique_ptr<net::HttpServer> http_server_;
  std::string grpc_address_;
  std::string http_address_;
  std::once_flag shutdown_once_;
};

// Errors: "grpc proxy: ..." (a non-loopback host, a busy port) and
// "http handler: listen %s: ...".
StatusOr<std::unique_ptr<ConnTracker>> StartConnTracker(const std::string& grpc_address,
                                                        const std::string& http_address, ConnTrackerConfig config);

}  // namespace kelvra::ingest
