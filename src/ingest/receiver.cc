/*
 * Assembles the ingestion side. Options fill a ReceiverConfig; a GrpcReceiver on an internal
 * loopback port hands each request to StoreSink; and a connection tracker, given the same store,
 * exporters and GrpcConnectionTable, serves the public gRPC and HTTP addresses. StoreSink finds
 * each call's client connection by peer in that shared table, so records are stored under the
 * owning connection. Shutdown runs once: the tracker first, then the gRPC receiver it feeds.
 */
#include "ingest/receiver.h"

#include "ingest/conn_tracker.h"
#include "ingest/grpc_front.h"
#include "ingest/grpc_receiver.h"
#include "ingest/ingest_request.h"

namespace kelvra::ingest {
namespace {

// Port 0 lets the system choose; internal_grpc_address reports what was bound.
constexpr const char* kInternalGrpcAddress = "127.0.0.1:0";

// What the gRPC receiver does with a request: store it under the client
// connection it came through.
class StoreSink : public GrpcExportSink {
 public:
  StoreSink(std::shared_ptr<store::Store> store, Exporters exporters, std::shared_ptr<GrpcConnectionTable> conns)
      : store_(std::move(store)), exporters_(std::move(exporters)), conns_(std::move(conns)) {}

  // A peer missing from the table stores the request under the empty owner.
  Status Consume(OtlpSignal signal, std::string request, std::string_view peer) override {
    std::shared_ptr<GrpcClientConnection> conn = conns_->FindByPeer(peer);
    const std::string& conn_id = conn ? conn->conn_id : kNoOwner;
    Status stored =
        IngestExportRequest(*store_, exporters_, signal, OtlpEncoding::kProtobuf, std::move(request), conn_id);
    // The connection closed while this call was storing: its eviction may
    // have run before the records landed.
    if (stored.ok() && conn && conn->closed.load()) store_->EvictConnection(conn_id);
    return stored;
  }

 private:
  // A static empty string gives the reference taken in Consume a target that outlives the call.
  inline static const std::string kNoOwner;
  const std::shared_ptr<store::Store> store_;
  const Exporters exporters_;
  const std::shared_ptr<GrpcConnectionTable> conns_;
};

}  // namespace

// Each option only records its argument; nothing takes effect until StartReceiver applies it.
ReceiverOption WithMetricsExporter(std::shared_ptr<MetricsExporter> exporter) {
  return [exporter](ReceiverConfig& c) { c.metrics_exporter = exporter; };
}
ReceiverOption WithTracesExporter(std::shared_ptr<TracesExporter> exporter) {
  return [exporter](ReceiverConfig& c) { c.traces_exporter = exporter; };
}
ReceiverOption WithProcessFinder(std::shared_ptr<ProcessFinder> finder) {
  return [finder](ReceiverConfig& c) { c.process_finder = finder; };
}
ReceiverOption WithProcessLiveness(std::shared_ptr<ProcessLiveness> liveness,
                                   std::chrono::milliseconds watch_interval) {
  return [liveness, watch_interval](ReceiverConfig& c) {
    c.process_liveness = liveness;
    c.process_watch_interval = watch_interval;
  };
}

StatusOr<std::unique_ptr<Receiver>> StartReceiver(std::shared_ptr<store::Store> store, const std::string& grpc_address,
                                                  const std::string& http_address,
                                                  std::vector<ReceiverOption> options) {
  ReceiverConfig config;
  // Options are applied in order, so a later option setting the same field wins.
  for (const ReceiverOption& apply : options) apply(config);
  Exporters exporters{config.metrics_exporter, config.traces_exporter};

  std::unique_ptr<Receiver> receiver(new Receiver());
  receiver->grpc_connections_ = std::make_shared<GrpcConnectionTable>();
  // The sink is created and owned here before the gRPC receiver is given a raw pointer to it;
  // member order keeps the sink alive until after the receiver is destroyed.
  receiver->sink_ = std::make_unique<StoreSink>(store, exporters, receiver->grpc_connections_);
  auto grpc = GrpcReceiver::Start(kInternalGrpcAddress, receiver->sink_.get());
  if (!grpc.ok()) return grpc.status().Wrap("start traces receiver");
  receiver->grpc_ = std::move(*grpc);

  ConnTrackerConfig tracker_config;
  tracker_config.store = store;
  tracker_config.receiver = receiver->grpc_.get();
  tracker_config.grpc_connections = receiver->grpc_connections_;
  tracker_config.exporters = exporters;
  tracker_config.process_finder = config.process_finder;
  tracker_config.process_liveness = config.process_liveness;
  tracker_config.watch_interval = config.process_watch_interval;
  tracker_config.http_limits = config.http_limits;
  auto tracker = StartConnTracker(grpc_address, http_address, std::move(tracker_config));
  if (!tracker.ok()) {
    // When the tracker fails to start, the gRPC receiver already running is stopped at once, with
    // a deadline of now.
    receiver->grpc_->Shutdown(std::chrono::steady_clock::now());
    return tracker.status().Wrap("start connection tracker");
  }
  receiver->tracker_ = std::move(*tracker);
  return receiver;
}

// Destruction shuts down with no deadline for the tracker.
Receiver::~Receiver() { Shutdown(); }

const std::string& Receiver::grpc_address() const { return tracker_->grpc_address(); }
const std::string& Receiver::http_address() const { return tracker_->http_address(); }
const std::string& Receiver::internal_grpc_address() const { return grpc_->address(); }

void Receiver::Shutdown(std::chrono::steady_clock::time_point deadline) {
  // call_once makes repeated calls, including the one from the destructor, do nothing after the
  // first; the gRPC receiver gets a deadline of now because the tracker has already dealt with the
  // calls in flight.
  std::call_once(shutdown_once_, [&] {
    if (tracker_) tracker_->Shutdown(deadline);
    if (grpc_) grpc_->Shutdown(std::chrono::steady_clock::now());
  });
}

}  // namespace kelvra::ingest
