#include "api/export_lines.h"

#include <limits>
#include <span>
#include <vector>

#include "otlp/encode_json.h"
#include "otlp/record_grouping.h"

namespace kelvra::api {
namespace {

template <typename Record>
using AppendJson = void (*)(std::span<const Record>, std::string&);
template <typename Record>
using BufferOf = const store::RingBuffer<Record>& (*)(const store::Store::Buffers&);
// The text that groups a record inside its scope ("" for none).
template <typename Record>
using SubKey = std::string (*)(const Record&);

// Writes `records` as lines, halving a slice whose line comes out too long.
template <typename Record>
bool EmitSlice(std::span<const Record> records, AppendJson<Record> append, std::string& line, const LineSink& emit) {
  if (records.empty()) return true;
  line.clear();
  append(records, line);
  if (line.size() > kMaxLineBytes && records.size() > 1) {
    const size_t half = records.size() / 2;
    return EmitSlice(records.first(half), append, line, emit) && EmitSlice(records.subspan(half), append, line, emit);
  }
  line += '\n';
  return emit(line);
}

// The store is never copied whole: one walk under the read lock finds the
// grouped order of the records (by their arrival numbers), and each line's
// records are then copied under the lock one line at a time. A record that
// leaves the store in between is left out.
template <typename Record>
bool EmitLines(const store::Store& store, BufferOf<Record> buffer_of, AppendJson<Record> append, SubKey<Record> sub_key,
               const LineSink& emit) {
  std::vector<uint64_t> arrivals;
  std::vector<size_t> order;
  store.Read([&](const store::Store::Buffers& buffers) {
    otlp::GroupOrder grouping;
    buffer_of(buffers).ForEachArrivedBetween(
        0, std::numeric_limits<uint64_t>::max(), std::numeric_limits<size_t>::max(),
        [&](const Record& record, uint64_t arrival) {
          grouping.Add(record.resource, record.scope, sub_key ? sub_key(record) : std::string());
          arrivals.push_back(arrival);
        });
    order = grouping.Take();
  });

  std::vector<Record> records;
  std::string line;
  for (size_t first = 0; first < order.size(); first += kRecordsPerLine) {
    const size_t last = std::min(order.size(), first + kRecordsPerLine);
    records.clear();
    store.Read([&](const store::Store::Buffers& buffers) {
      const store::RingBuffer<Record>& buffer = buffer_of(buffers);
      for (size_t i = first; i < last; ++i) {
        if (const Record* record = buffer.FindByArrival(arrivals[order[i]])) records.push_back(*record);
      }
    });
    if (!EmitSlice(std::span<const Record>(records), append, line, emit)) return false;
  }
  return true;
}

const store::RingBuffer<records::Span>& Spans(const store::Store::Buffers& b) { return b.spans; }
const store::RingBuffer<records::MetricDataPoint>& Metrics(const store::Store::Buffers& b) { return b.metrics; }
const store::RingBuffer<records::LogRecord>& Logs(const store::Store::Buffers& b) { return b.logs; }

std::string MetricOf(const records::MetricDataPoint& point) { return otlp::MetricKey(point, point.type); }

}  // namespace

bool ExportSpanLines(const store::Store& store, const LineSink& emit) {
  return EmitLines<records::Span>(store, &Spans, &otlp::AppendTracesJson, nullptr, emit);
}

bool ExportMetricLines(const store::Store& store, const LineSink& emit) {
  return EmitLines<records::MetricDataPoint>(store, &Metrics, &otlp::AppendMetricsJson, &MetricOf, emit);
}

bool ExportLogLines(const store::Store& store, const LineSink& emit) {
  return EmitLines<records::LogRecord>(store, &Logs, &otlp::AppendLogsJson, nullptr, emit);
}

}  // namespace kelvra::api
