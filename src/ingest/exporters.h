#pragma once
// How received traces and metrics are handed on to cloud export.
//
// A batch carries the export request exactly as it arrived when it arrived
// as protobuf; a request that arrived as OTLP/JSON carries its decoded
// records instead and is encoded to protobuf only when an exporter asks for
// the bytes. Batches are only built when an exporter wants to forward.
//
// The exporters are owned elsewhere (the cloud export controllers); the
// receivers hold shared references so a forward in flight keeps its
// exporter alive.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "records/records.h"

namespace kelvra::ingest {

// One received export request of one signal. A batch belongs to one thread
// at a time; copies are independent.
template <typename Record>
class OtlpBatch {
 public:
  // The protobuf export request as received, holding `item_count` spans or points.
  static OtlpBatch FromProtobuf(std::string request, size_t item_count) {
    OtlpBatch batch;
    batch.protobuf_ = std::move(request);
    batch.item_count_ = item_count;
    return batch;
  }
  // Decoded records (of a JSON request), encoded on first use of Protobuf().
  static OtlpBatch FromRecords(std::vector<Record> records) {
    OtlpBatch batch;
    batch.item_count_ = records.size();
    batch.records_ = std::move(records);
    return batch;
  }

  // Spans or data points in the request.
  size_t ItemCount() const { return item_count_; }
  // Bytes of protobuf held now (0 for a JSON request not yet encoded).
  size_t ProtobufBytesHeld() const { return protobuf_ ? protobuf_->size() : 0; }
  // The protobuf export request (ExportTraceServiceRequest or
  // ExportMetricsServiceRequest).
  const std::string& Protobuf() const;

 private:
  OtlpBatch() = default;

  mutable std::optional<std::string> protobuf_;
  std::vector<Record> records_;
  size_t item_count_ = 0;
};

template <>
const std::string& OtlpBatch<records::Span>::Protobuf() const;
template <>
const std::string& OtlpBatch<records::MetricDataPoint>::Protobuf() const;

using TracesBatch = OtlpBatch<records::Span>;
using MetricsBatch = OtlpBatch<records::MetricDataPoint>;

class TracesExporter {
 public:
  virtual ~TracesExporter() = default;
  // Sends the batch synchronously; called on a thread of its own.
  virtual Status ExportTraces(const TracesBatch& batch) = 0;
};

class MetricsExporter {
 public:
  virtual ~MetricsExporter() = default;
  virtual Status ExportMetrics(const MetricsBatch& batch) = 0;
};

// An exporter that forwards through a queue and thread of its own takes
// batches here, on the receiving thread, instead of on a new thread per
// batch. It must return at once.
class TracesForwarder {
 public:
  virtual ~TracesForwarder() = default;
  virtual void ForwardTraces(TracesBatch batch) = 0;
};

class MetricsForwarder {
 public:
  virtual ~MetricsForwarder() = default;
  virtual void ForwardMetrics(MetricsBatch batch) = 0;
};

// An exporter that can be switched off also implements this; while it says
// false no batch is built or sent for it.
class ExportSwitch {
 public:
  virtual ~ExportSwitch() = default;
  virtual bool ExportEnabled() const = 0;
};

// True when `exporter` is present and not switched off.
template <typename Exporter>
bool WantsExport(const std::shared_ptr<Exporter>& exporter) {
  if (!exporter) return false;
  const auto* exporter_switch = dynamic_cast<const ExportSwitch*>(exporter.get());
  return !exporter_switch || exporter_switch->ExportEnabled();
}

// The exporters the receivers forward to; either may be absent.
struct Exporters {
  std::shared_ptr<MetricsExporter> metrics;
  std::shared_ptr<TracesExporter> traces;

  bool WantsTraces() const { return WantsExport(traces); }
  bool WantsMetrics() const { return WantsExport(metrics); }
};

// Forwards the batch without waiting for it: to the exporter's own queue
// when it is a forwarder, else on a thread of its own, where a failure is
// logged ("[brevane-traces] traces export failed: ...", "[brevane-export]
// metrics export failed: ..."). Nothing happens when the exporter is absent
// or switched off.
void ExportTracesAsync(std::shared_ptr<TracesExporter> exporter, TracesBatch batch);
void ExportMetricsAsync(std::shared_ptr<MetricsExporter> exporter, MetricsBatch batch);

}  // namespace kelvra::ingest
