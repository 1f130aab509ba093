#include "ingest/ingest_request.h"

#include <optional>
#include <utility>
#include <vector>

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

// Each receiving thread keeps the spans and log records its last request
// overwrote in the store and decodes the next request into them: at full
// buffers that spares freeing ~20 small blocks per span and allocating them
// again, the largest cost of ingest. Bounded, so an idle connection's thread
// holds little.
constexpr size_t kMaxReusedRecords = 2048;
thread_local std::vector<store::Span> reusable_spans;
thread_local std::vector<store::LogRecord> reusable_logs;

template <typename Record>
void KeepForReuse(std::vector<Record> overwritten, std::vector<Record>& pool) {
  if (overwritten.size() > kMaxReusedRecords) overwritten.resize(kMaxReusedRecords);
  pool = std::move(overwritten);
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

Status IngestExportRequest(store::Store& store, const Exporters& exporters, OtlpSignal signal,
                           OtlpEncoding encoding, std::string request, std::string_view conn_id) {
  const bool proto = encoding == OtlpEncoding::kProtobuf;
  switch (signal) {
    case OtlpSignal::kTraces: {
      auto spans = proto ? otlp::DecodeTracesProto(request, &reusable_spans) : otlp::DecodeTracesJson(request);
      if (!spans.ok()) return spans.status();
      std::optional<TracesBatch> batch;
      if (exporters.WantsTraces()) batch = MakeBatch(encoding, request, *spans);
      KeepForReuse(store.AddSpansForConnection(conn_id, std::move(*spans)), reusable_spans);
      if (batch) ExportTracesAsync(exporters.traces, std::move(*batch));
      return Status::Ok();
    }
    case OtlpSignal::kMetrics: {
      auto points = proto ? otlp::DecodeMetricsProto(request) : otlp::DecodeMetricsJson(request);
      if (!points.ok()) return points.status();
      std::optional<MetricsBatch> batch;
      if (exporters.WantsMetrics()) batch = MakeBatch(encoding, request, *points);
      store.AddMetricsForConnection(conn_id, std::move(*points));
      if (batch) ExportMetricsAsync(exporters.metrics, std::move(*batch));
      return Status::Ok();
    }
    case OtlpSignal::kLogs: {
      auto logs = proto ? otlp::DecodeLogsProto(request, &reusable_logs) : otlp::DecodeLogsJson(request);
      if (!logs.ok()) return logs.status();
      KeepForReuse(store.AddLogsForConnection(conn_id, std::move(*logs)), reusable_logs);
      return Status::Ok();
    }
  }
  return Status::Ok();
}

}  // namespace kelvra::ingest
