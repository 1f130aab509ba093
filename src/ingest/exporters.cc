/*
 * Hands received batches on to exporters without blocking ingestion. A batch built from decoded
 * records encodes its protobuf lazily on the first Protobuf() call and keeps it in the mutable
 * cache, so later calls return the same bytes. A forwarder takes the batch on the calling thread;
 * any other exporter gets a detached thread that owns a shared reference to it and the batch, so
 * both live until the export ends.
 */
#include "ingest/exporters.h"

#include <system_error>
#include <thread>

#include "base/logger.h"
#include "otlp/encode.h"

namespace kelvra::ingest {

template <>
const std::string& OtlpBatch<records::Span>::Protobuf() const {
  // A batch made from protobuf already holds its bytes and is never encoded again.
  if (!protobuf_) protobuf_ = otlp::EncodeTracesProto(records_);
  return *protobuf_;
}

template <>
const std::string& OtlpBatch<records::MetricDataPoint>::Protobuf() const {
  if (!protobuf_) protobuf_ = otlp::EncodeMetricsProto(records_);
  return *protobuf_;
}

namespace {

// Runs fn on a detached thread; when no thread can be started the forward is
// dropped with a log line (ingestion must not fail because of export).
template <typename Fn>
void RunDetached(const char* what, Fn fn) {
  try {
    std::thread(std::move(fn)).detach();
  } catch (const std::system_error& e) {
    Logf("%s: %s", what, e.what());
  }
}

}  // namespace

void ExportTracesAsync(std::shared_ptr<TracesExporter> exporter, TracesBatch batch) {
  if (!WantsExport(exporter)) return;
  // A forwarder queues the batch on its own thread, so no new thread is started for it.
  if (auto* forwarder = dynamic_cast<TracesForwarder*>(exporter.get())) {
    forwarder->ForwardTraces(std::move(batch));
    return;
  }
  // The lambda owns the exporter and the batch, so the thread needs nothing from this call's frame
  // once it returns.
  RunDetached("[brevane-traces] traces export failed", [exporter = std::move(exporter), batch = std::move(batch)] {
    if (Status s = exporter->ExportTraces(batch); !s.ok())
      Logf("[brevane-traces] traces export failed: %s", s.message().c_str());
  });
}

void ExportMetricsAsync(std::shared_ptr<MetricsExporter> exporter, MetricsBatch batch) {
  if (!WantsExport(exporter)) return;
  if (auto* forwarder = dynamic_cast<MetricsForwarder*>(exporter.get())) {
    forwarder->ForwardMetrics(std::move(batch));
    return;
  }
  RunDetached("[brevane-export] metrics export failed", [exporter = std::move(exporter), batch = std::move(batch)] {
    if (Status s = exporter->ExportMetrics(batch); !s.ok())
      Logf("[brevane-export] metrics export failed: %s", s.message().c_str());
  });
}

}  // namespace kelvra::ingest
