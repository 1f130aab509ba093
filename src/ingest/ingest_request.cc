#include "ingest/ingest_request.h"

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/free_memory.h"
#include "otlp/decode.h"

namespace kelvra::ingest {
namespace {

// A forward keeps the received protobuf bytes; a JSON request keeps a copy
// of its records (attribute maps are shared, so the copy is shallow there).
template <typename Record>
OtlpBatch<Record> MakeBatch(OtlpEncoding encoding, std::string& request, const std::vector<Record>& records) {
  if (encoding == OtlpEncoding::kProtobuf) return OtlpBatch<Record>::FromProtobuf(std::move(request), records.size());
  return OtlpBatch<Record>::FromRecords(records);
}

// The records a request pushed out of the store are kept and the next
// request is decoded into them, whatever its encoding: at full buffers that
// spares freeing ~20 small blocks per record and allocating them again, the
// largest cost of ingest. One pool per kind for all receiving threads, of a
// few batches of at most 2048 records, so that what reuse keeps stays small
// however many connections send.
constexpr size_t kMaxReusedRecords = 2048;
constexpr size_t kReusedBatches = 4;

template <typename Record>
class ReusePool {
 public:
  std::vector<Record> Take() {
    std::lock_guard lock(mu_);
    if (batches_.empty()) return {};
    std::vector<Record> batch = std::move(batches_.back());
    batches_.pop_back();
    return batch;
  }
  // Keeps `records` unless the pool is full; whatever is not kept is freed
  // after the lock is released.
  void Give(std::vector<Record> records) {
    if (records.size() > kMaxReusedRecords) records.resize(kMaxReusedRecords);
    std::lock_guard lock(mu_);
    if (batches_.size() < kReusedBatches) batches_.push_back(std::move(records));
  }

 private:
  std::mutex mu_;
  std::vector<std::vector<Record>> batches_;
};

// Never destroyed: receivers may outlive statics.
template <typename Record>
ReusePool<Record>& Pool() {
  static auto* pool = new ReusePool<Record>();
  return *pool;
}

// Decodes `request` into records taken from the pool; the ones left over go
// back to it.
template <typename Record, typename DecodeFn>
StatusOr<std::vector<Record>> DecodeReusing(DecodeFn decode, std::string_view request) {
  std::vector<Record> reuse = Pool<Record>().Take();
  auto records = decode(request, &reuse);
  if (!reuse.empty()) Pool<Record>().Give(std::move(reuse));
  return records;
}

}  // namespace

const char* SignalName(OtlpSignal signal) {
  switch (signal) {
    case OtlpSignal::kTraces: return "traces";
    case OtlpSignal::kMetrics: return "metrics";
    case OtlpSignal::kLogs: return "logs";
  }
  return "";
}

Status IngestExportRequest(store::Store& store, const Exporters& exporters, OtlpSignal signal, OtlpEncoding encoding,
                           std::string request, std::string_view conn_id) {
  // Stored records this thread allocated may have been dropped elsewhere
  // since its last request; their memory goes back before it allocates more.
  CollectAfterRelease();
  const bool proto = encoding == OtlpEncoding::kProtobuf;
  switch (signal) {
    case OtlpSignal::kTraces: {
      auto spans = DecodeReusing<records::Span>(proto ? otlp::DecodeTracesProto : otlp::DecodeTracesJson, request);
      if (!spans.ok()) return spans.status();
      std::optional<TracesBatch> batch;
      if (exporters.WantsTraces()) batch = MakeBatch(encoding, request, *spans);
      Pool<records::Span>().Give(store.AddSpansForConnection(conn_id, std::move(*spans)));
      if (batch) ExportTracesAsync(exporters.traces, std::move(*batch));
      return Status::Ok();
    }
    case OtlpSignal::kMetrics: {
      auto points =
          DecodeReusing<records::MetricDataPoint>(proto ? otlp::DecodeMetricsProto : otlp::DecodeMetricsJson, request);
      if (!points.ok()) return points.status();
      std::optional<MetricsBatch> batch;
      if (exporters.WantsMetrics()) batch = MakeBatch(encoding, request, *points);
      Pool<records::MetricDataPoint>().Give(store.AddMetricsForConnection(conn_id, std::move(*points)));
      if (batch) ExportMetricsAsync(exporters.metrics, std::move(*batch));
      return Status::Ok();
    }
    case OtlpSignal::kLogs: {
      auto logs = DecodeReusing<records::LogRecord>(proto ? otlp::DecodeLogsProto : otlp::DecodeLogsJson, request);
      if (!logs.ok()) return logs.status();
      Pool<records::LogRecord>().Give(store.AddLogsForConnection(conn_id, std::move(*logs)));
      return Status::Ok();
    }
  }
  return Status::Ok();
}

}  // namespace kelvra::ingest
