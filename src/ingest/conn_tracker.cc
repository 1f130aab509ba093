/*
 * Starts the two public OTLP listeners and ties what they receive to connections in the shared
 * store. The gRPC front accepts clients for the receiver and the OTLP/HTTP server serves requests
 * through a handler that attributes them to sending processes; both evict a connection's telemetry
 * from the store through the same callback. Shutdown runs once and in order: process watcher, gRPC
 * accepting, gRPC drain, closing every gRPC connection, then the HTTP server, each limit clipped
 * to the caller's deadline.
 */
#include "ingest/conn_tracker.h"

#include <algorithm>

#include "ingest/grpc_front.h"
#include "ingest/grpc_receiver.h"
#include "ingest/http_conn_tracker.h"
#include "net/address.h"
#include "net/http_server.h"

namespace kelvra::ingest {
namespace {

// How long running gRPC calls may take to finish at shut-down before they
// are cancelled.
constexpr std::chrono::seconds kGrpcDrainLimit{5};
// The HTTP server's shutdown limit, clipped to the deadline like the gRPC drain.
constexpr std::chrono::seconds kHttpShutdownLimit{2};

}  // namespace

StatusOr<std::unique_ptr<ConnTracker>> StartConnTracker(const std::string& grpc_address,
                                                        const std::string& http_address, ConnTrackerConfig config) {
  std::unique_ptr<ConnTracker> tracker(new ConnTracker());
  tracker->receiver_ = config.receiver;
  std::shared_ptr<store::Store> store = config.store;

  auto front = GrpcFront::Start(grpc_address, config.receiver, config.grpc_connections,
                                [store](const std::string& conn_id) { store->EvictConnection(conn_id); });
  if (!front.ok()) return front.status().Wrap("grpc proxy");
  tracker->front_ = std::move(*front);
  tracker->grpc_address_ = tracker->front_->address();

  // Defaults fill in only what the config left empty; a given finder or liveness check is kept.
  if (!config.process_finder) config.process_finder = std::make_shared<LsofProcessFinder>();
  if (!config.process_liveness) config.process_liveness = std::make_shared<SignalZeroLiveness>();
  tracker->http_tracker_ = std::make_shared<HttpConnTracker>(
      config.process_finder, config.process_liveness,
      [store](const std::string& conn_id) { store->EvictConnection(conn_id); }, config.watch_interval);
  auto split = net::SplitHostPort(http_address);
  // An address that does not split gives the handler an empty host rather than failing here.
  const std::string listen_host = split.ok() ? split->host : std::string();
  auto handler = std::make_shared<OtlpHttpHandler>(store, tracker->http_tracker_, config.exporters, config.http_limits,
                                                   listen_host);
  net::HttpServerOptions options;
  options.max_body_bytes = config.http_limits.max_body_bytes;
  // A closed connection's address may come back for another process.
  options.on_connection_closed = [weak = std::weak_ptr<HttpConnTracker>(tracker->http_tracker_)](
                                     const std::string& local, const std::string& remote) {
    if (auto http_tracker = weak.lock()) http_tracker->ConnectionClosed(local, remote);
  };
  tracker->http_server_ = std::make_unique<net::HttpServer>(
      http_address, [handler](net::Request& r, net::ResponseWriter& w) { handler->ServeHttp(r, w); }, options);
  Status listened = tracker->http_server_->Listen();
  // Serve runs only after Listen succeeded; either failure ends start-up the same way.
  if (listened.ok()) listened = tracker->http_server_->Serve();
  if (!listened.ok()) {
    // The caller stops the receiver at once; the tracker only lets go of it.
    tracker->receiver_ = nullptr;
    return Status::Error("http handler: listen " + http_address + ": " + listened.message());
  }
  // Taken from the server, like the gRPC address from the front, rather than copied from the
  // requested address.
  tracker->http_address_ = tracker->http_server_->bound_address();
  return tracker;
}

ConnTracker::~ConnTracker() { Shutdown(); }

void ConnTracker::Shutdown(std::chrono::steady_clock::time_point deadline) {
  auto within_deadline = [deadline](std::chrono::steady_clock::duration limit) {
    // For example, with the deadline 1 second away, the 5-second gRPC drain limit becomes 1
    // second; with no deadline the limit stands.
    return std::min(std::chrono::steady_clock::now() + limit, deadline);
  };
  std::call_once(shutdown_once_, [&] {
    if (http_tracker_) http_tracker_->Stop();
    if (front_) {
      // Accepting stops before the drain so no new client arrives while calls finish; CloseAll
      // after the drain then evicts every gRPC connection still open.
      front_->StopAccepting();
      if (receiver_) receiver_->Shutdown(within_deadline(kGrpcDrainLimit));
      front_->CloseAll();
    }
    if (http_server_) http_server_->Shutdown(within_deadline(kHttpShutdownLimit));
  });
}

}  // namespace kelvra::ingest
