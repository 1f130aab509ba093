#include "api/export_lines.h"

#include <span>
#include <vector>

#include "otlp/encode_json.h"
#include "otlp/record_grouping.h"

namespace kelvra::api {
namespace {

template <typename Record>
using AppendJson = void (*)(std::span<const Record>, std::string&);

// Writes `records` as lines, halving a slice whose line comes out too long.
template <typename Record>
bool EmitSlice(std::span<const Record> records, AppendJson<Record> append, std::string& line, const LineSink& emit) {
  if (records.empty()) return true;
  line.clear();
  append(records, line);
  if (line.size() > kMaxLineBytes && records.size() > 1) {
    const size_t half = records.size() / 2;
    return EmitSlice(records.first(half), append, line, emit) &&
           EmitSlice(records.subspan(half), append, line, emit);
  }
  line += '\n';
  return emit(line);
}

// The records in grouped order; moved, so no second copy is held.
template <typename Record>
bool EmitLines(std::vector<Record> records, AppendJson<Record> append, const LineSink& emit,
               const std::function<std::string(const Record&)>& sub_key = nullptr) {
  std::vector<Record> grouped;
  {
    const std::vector<size_t> order = otlp::GroupedOrder(records, sub_key);
    grouped.reserve(records.size());
    for (size_t i : order) grouped.push_back(std::move(records[i]));
    std::vector<Record>().swap(records);
  }
  std::string line;
  const std::span<const Record> all(grouped);
  for (size_t first = 0; first < all.size(); first += kRecordsPerLine) {
    if (!EmitSlice(all.subspan(first, std::min(kRecordsPerLine, all.size() - first)), append, line, emit)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool ExportSpanLines(const store::Store& store, const LineSink& emit) {
  return EmitLines<store::Span>(store.SnapshotSpans(), &otlp::AppendTracesJson, emit);
}

bool ExportMetricLines(const store::Store& store, const LineSink& emit) {
  const std::function<std::string(const store::MetricDataPoint&)> metric_key =
      [](const store::MetricDataPoint& p) { return otlp::MetricKey(p, p.type); };
  return EmitLines<store::MetricDataPoint>(store.SnapshotMetrics(), &otlp::AppendMetricsJson, emit, metric_key);
}

bool ExportLogLines(const store::Store& store, const LineSink& emit) {
  return EmitLines<store::LogRecord>(store.SnapshotLogs(), &otlp::AppendLogsJson, emit);
}

}  // namespace kelvra::api
