// Decode throughput of one representative trace batch (512 spans with 10
// attributes of mixed types and 2 events each, under a resource of 6
// attributes) in protobuf and in OTLP/JSON, and of batches of 512
// representative log records and metric points in protobuf. Reports records
// per second. The "Reusing" forms decode each batch into the records the
// one before it gave, as ingest does at full buffers.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "json/object_builder.h"
#include "otlp/decode.h"
#include "otlp/encode.h"
#include "records/record_bytes.h"
#include "representative_json.h"
#include "representative_logs.h"
#include "representative_metrics.h"
#include "representative_spans.h"

namespace kelvra::otlp {
namespace {

constexpr int kBatchSize = 512;

// With glibc's adaptive defaults, freeing a decoded batch can trim the heap
// and the next decode faults the pages back in, which swamps the decode cost
// (up to 3x on the JSON path here). Fixed thresholds keep the measurement on
// decoding; the server can make the same choice at start-up.
void FixMallocThresholds() {
  static const bool done = [] {
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    return true;
  }();
  (void)done;
}

template <typename Record>
size_t Count(const std::vector<Record>& records) {
  return records.size();
}
size_t Count(size_t count) { return count; }

template <typename Decode>
void RunDecode(benchmark::State& state, const std::string& request, Decode decode) {
  FixMallocThresholds();
  if (auto check = decode(request); !check.ok() || Count(*check) != kBatchSize) {
    state.SkipWithError("the batch does not decode");
    return;
  }
  for (auto _ : state) {
    auto spans = decode(request);
    benchmark::DoNotOptimize(spans);
  }
  state.SetItemsProcessed(state.iterations() * kBatchSize);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(request.size()));
}

void BM_DecodeTracesProto(benchmark::State& state) {
  static const std::string request = EncodeTracesProto(RepresentativeSpans(kBatchSize));
  RunDecode(state, request, [](std::string_view r) { return DecodeTracesProto(r); });
}
BENCHMARK(BM_DecodeTracesProto);

// The receiver's steady state with full buffers: each batch is decoded into
// the spans it replaces (here, the previous batch's).
void BM_DecodeTracesProtoReusing(benchmark::State& state) {
  static const std::string request = EncodeTracesProto(RepresentativeSpans(kBatchSize));
  std::vector<records::Span> reusable;
  RunDecode(state, request, [&reusable](std::string_view r) {
    auto spans = DecodeTracesProto(r, &reusable);
    if (spans.ok()) reusable = std::move(*spans);
    return StatusOr<size_t>(reusable.size());
  });
}
BENCHMARK(BM_DecodeTracesProtoReusing);

// The same with the size estimate the store's byte budget takes of each
// decoded span: the cost the budget adds to ingest, beside the decode.
void BM_DecodeTracesProtoReusingAndSizing(benchmark::State& state) {
  static const std::string request = EncodeTracesProto(RepresentativeSpans(kBatchSize));
  std::vector<records::Span> reusable;
  RunDecode(state, request, [&reusable](std::string_view r) {
    auto spans = DecodeTracesProto(r, &reusable);
    if (!spans.ok()) return StatusOr<size_t>(spans.status());
    size_t bytes = 0;
    records::ResourceMapMemo memo;
    for (const records::Span& s : *spans) bytes += records::RecordBytes(s, &memo);
    benchmark::DoNotOptimize(bytes);
    reusable = std::move(*spans);
    return StatusOr<size_t>(reusable.size());
  });
}
BENCHMARK(BM_DecodeTracesProtoReusingAndSizing);

void BM_DecodeLogsProto(benchmark::State& state) {
  static const std::string request = EncodeLogsProto(RepresentativeLogs(kBatchSize));
  RunDecode(state, request, [](std::string_view r) { return DecodeLogsProto(r); });
}
BENCHMARK(BM_DecodeLogsProto);

// As for traces: each batch decoded into the records it replaces.
void BM_DecodeLogsProtoReusing(benchmark::State& state) {
  static const std::string request = EncodeLogsProto(RepresentativeLogs(kBatchSize));
  std::vector<records::LogRecord> reusable;
  RunDecode(state, request, [&reusable](std::string_view r) {
    auto logs = DecodeLogsProto(r, &reusable);
    if (logs.ok()) reusable = std::move(*logs);
    return StatusOr<size_t>(reusable.size());
  });
}
BENCHMARK(BM_DecodeLogsProtoReusing);

void BM_DecodeTracesJson(benchmark::State& state) {
  static const std::string request = RepresentativeSpansJson(RepresentativeSpans(kBatchSize));
  RunDecode(state, request, [](std::string_view r) { return DecodeTracesJson(r); });
}
BENCHMARK(BM_DecodeTracesJson);

void BM_DecodeTracesJsonReusing(benchmark::State& state) {
  static const std::string request = RepresentativeSpansJson(RepresentativeSpans(kBatchSize));
  std::vector<records::Span> reusable;
  RunDecode(state, request, [&reusable](std::string_view r) {
    auto spans = DecodeTracesJson(r, &reusable);
    if (spans.ok()) reusable = std::move(*spans);
    return StatusOr<size_t>(reusable.size());
  });
}
BENCHMARK(BM_DecodeTracesJsonReusing);

void BM_DecodeMetricsProto(benchmark::State& state) {
  static const std::string request = EncodeMetricsProto(RepresentativeMetricPoints(kBatchSize));
  RunDecode(state, request, [](std::string_view r) { return DecodeMetricsProto(r); });
}
BENCHMARK(BM_DecodeMetricsProto);

void BM_DecodeMetricsProtoReusing(benchmark::State& state) {
  static const std::string request = EncodeMetricsProto(RepresentativeMetricPoints(kBatchSize));
  std::vector<records::MetricDataPoint> reusable;
  RunDecode(state, request, [&reusable](std::string_view r) {
    auto points = DecodeMetricsProto(r, &reusable);
    if (points.ok()) reusable = std::move(*points);
    return StatusOr<size_t>(reusable.size());
  });
}
BENCHMARK(BM_DecodeMetricsProtoReusing);

// One span with range(0) attributes whose keys arrive in descending order.
// Attributes per second stay about the same across sizes when the map is
// built in linear-logarithmic time.
void BM_DecodeJsonWideAttributes(benchmark::State& state) {
  const int64_t count = state.range(0);
  std::string request = R"({"resourceSpans":[{"scopeSpans":[{"spans":[{"name":"wide","attributes":[)";
  for (int64_t i = count; i > 0; --i) {
    if (i != count) request += ',';
    request += R"({"key":"attribute.)" + std::to_string(1000000 + i) + R"(","value":{"intValue":"7"}})";
  }
  request += "]}]}]}]}";
  FixMallocThresholds();
  for (auto _ : state) {
    auto spans = DecodeTracesJson(request);
    if (!spans.ok() || spans->size() != 1 || spans->front().attributes->size() != static_cast<size_t>(count)) {
      state.SkipWithError("the span does not decode");
      return;
    }
    benchmark::DoNotOptimize(spans);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_DecodeJsonWideAttributes)->Arg(1000)->Arg(40000)->Unit(benchmark::kMillisecond);

// The same keys put into a map one at a time at their sorted place, as the
// JSON decoder once did: the baseline the decode above is compared with.
void BM_SortedInsertWideAttributes(benchmark::State& state) {
  const int64_t count = state.range(0);
  std::vector<std::string> keys;
  for (int64_t i = count; i > 0; --i) keys.push_back("attribute." + std::to_string(1000000 + i));
  for (auto _ : state) {
    json::Object map;
    for (const std::string& key : keys) map.Set(key, int64_t{7});
    benchmark::DoNotOptimize(map);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_SortedInsertWideAttributes)->Arg(1000)->Arg(40000)->Unit(benchmark::kMillisecond);

// Refilling 512 maps of the representative span's 10 keys, given in an
// unsorted order as SDKs send them: range(0) 0 gives every map the same order
// (the builder keeps the last map's key order and skips the sort), 1
// alternates two orders (every map is sorted).
void BM_BuildUnsortedAttributeMaps(benchmark::State& state) {
  const std::vector<std::string> first = {"http.request.method",
                                          "url.full",
                                          "http.route",
                                          "server.address",
                                          "server.port",
                                          "user_agent.original",
                                          "http.response.status_code",
                                          "http.server.request.duration",
                                          "cache.hit",
                                          "cart.items"};
  std::vector<std::string> second = first;
  std::swap(second.front(), second.back());
  const bool alternate = state.range(0) != 0;
  json::ObjectBuilder builder;
  std::vector<json::Object> maps(kBatchSize);
  for (auto _ : state) {
    for (int i = 0; i < kBatchSize; ++i) {
      const std::vector<std::string>& keys = alternate && i % 2 != 0 ? second : first;
      for (size_t k = 0; k < keys.size(); ++k) builder.Add(keys[k], static_cast<int64_t>(k));
      builder.BuildInto(maps[static_cast<size_t>(i)]);
    }
    benchmark::DoNotOptimize(maps);
  }
  state.SetItemsProcessed(state.iterations() * kBatchSize);
}
BENCHMARK(BM_BuildUnsortedAttributeMaps)->Arg(0)->Arg(1);

}  // namespace
}  // namespace kelvra::otlp
