// Store write and read costs with the representative span: 10 attributes of
// mixed types, 2 events, a resource of 6 attributes shared by the batch,
// 512 spans per batch, into a store of capacity 10000.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "records/record_bytes.h"
#include "store/store.h"

namespace kelvra::store {
namespace {

constexpr size_t kCapacity = 10000;
constexpr int kBatchSize = 512;
constexpr int kBatchesPerRefill = 16;  // 8192 spans: fits a fresh store
constexpr const char* kConnId = "http-3-pid-41237";

std::string Hex(uint64_t v, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s(static_cast<size_t>(digits), '0');
  for (int i = digits - 1; i >= 0 && v != 0; --i, v >>= 4) s[static_cast<size_t>(i)] = kDigits[v & 0xF];
  return s;
}

// Built once per batch, as ingestion converts one resource per batch.
records::Resource MakeResource() {
  json::Object o;
  o.Set("service.name", "checkout-api");
  o.Set("service.version", "1.4.2");
  o.Set("deployment.environment", "dev");
  o.Set("host.name", "workstation-7");
  o.Set("process.pid", int64_t{41237});
  o.Set("telemetry.sdk.language", "cpp");
  return records::Resource{"checkout-api", json::MakeAttributes(std::move(o)), ""};
}

records::Span MakeSpan(const records::Resource& resource, uint64_t n) {
  records::Span s;
  s.trace_id = Hex(n / 8 + 0x1000000000000000ull, 32);
  s.span_id = Hex(n + 1, 16);
  s.parent_span_id = n % 8 ? Hex(n, 16) : "";
  s.name = "GET /api/orders/{id}";
  s.kind = records::SpanKind::kServer;
  s.start_time = Timestamp::FromUnixNanos(1'700'000'000'000'000'000 + static_cast<int64_t>(n) * 1000);
  s.end_time = Timestamp::FromUnixNanos(s.start_time.UnixNanos() + 2'500'000);
  s.duration_ms = 2.5;
  s.status.code = records::SpanStatusCode::kOk;
  json::Object a;
  a.Set("http.request.method", "GET");
  a.Set("http.route", "/api/orders/{id}");
  a.Set("http.response.status_code", int64_t{200});
  a.Set("url.path", "/api/orders/" + std::to_string(n));
  a.Set("server.address", "localhost");
  a.Set("server.port", int64_t{8080});
  a.Set("network.protocol.version", "1.1");
  a.Set("app.cache_hit", n % 2 == 0);
  a.Set("app.items", int64_t{3});
  a.Set("app.ratio", 0.75);
  s.attributes = json::MakeAttributes(std::move(a));
  for (int e = 0; e < 2; ++e) {
    json::Object ea;
    ea.Set("event.seq", int64_t{e});
    ea.Set("message", "step done");
    s.events.push_back(records::SpanEvent{"checkpoint", s.start_time, json::MakeAttributes(std::move(ea))});
  }
  s.resource = resource;
  s.scope = records::Scope{"io.example.http", "1.0.0", ""};
  return s;
}

std::vector<records::Span> MakeBatch(uint64_t& next) {
  const records::Resource resource = MakeResource();
  std::vector<records::Span> batch;
  batch.reserve(kBatchSize);
  for (int i = 0; i < kBatchSize; ++i) batch.push_back(MakeSpan(resource, next++));
  return batch;
}

std::vector<std::vector<records::Span>> MakeBatches(uint64_t& next, int n) {
  std::vector<std::vector<records::Span>> batches;
  for (int i = 0; i < n; ++i) batches.push_back(MakeBatch(next));
  return batches;
}

// One 512-span batch per iteration. Batches are built ahead, outside the
// timed region, 16 at a time (8192 spans).
//  - full store (arg 1): the steady state. Every push overwrites the oldest
//    span, and that span's memory (strings, attribute maps, events) is freed
//    as the call returns; freeing dominates the cost.
//  - fresh store (arg 0): every push lands in a never-used slot, so this is
//    the store's own work: lock, clock, owner stamping, moves, signals.
void BM_StoreAddSpans(benchmark::State& state) {
  const bool full = state.range(0) != 0;
  std::unique_ptr<Store> store;
  uint64_t next = 0;
  std::vector<std::vector<records::Span>> batches;
  size_t used = 0;
  auto refill = [&] {
    if (!full || !store) {
      store.reset();
      store = std::make_unique<Store>(kCapacity, std::chrono::seconds(30));
      if (full) {
        for (size_t n = 0; n < kCapacity + kBatchSize; n += kBatchSize) {
          store->AddSpansForConnection(kConnId, MakeBatch(next));
        }
      }
    }
    batches = MakeBatches(next, kBatchesPerRefill);
    used = 0;
  };
  refill();
  for (auto _ : state) {
    if (used == batches.size()) {
      state.PauseTiming();
      refill();
      state.ResumeTiming();
    }
    store->AddSpansForConnection(kConnId, std::move(batches[used++]));
  }
  state.SetItemsProcessed(state.iterations() * kBatchSize);
  state.counters["per_span"] = benchmark::Counter(static_cast<double>(state.iterations() * kBatchSize),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StoreAddSpans)->ArgName("full")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The size estimate the byte budget takes of every span a write brings, on
// a batch just built (as ingestion sizes a batch it has just decoded).
void BM_RecordBytesOfABatch(benchmark::State& state) {
  uint64_t next = 0;
  const std::vector<records::Span> batch = MakeBatch(next);
  for (auto _ : state) {
    size_t total = 0;
    for (const records::Span& s : batch) total += records::RecordBytes(s);
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kBatchSize);
}
BENCHMARK(BM_RecordBytesOfABatch)->Unit(benchmark::kMicrosecond);

// A reader's copy of the full span buffer: how long the read lock is held.
void BM_StoreSnapshotFullSpanBuffer(benchmark::State& state) {
  Store store(kCapacity, std::chrono::seconds(30));
  uint64_t next = 0;
  for (size_t filled = 0; filled < kCapacity; filled += kBatchSize) {
    store.AddSpansForConnection(kConnId, MakeBatch(next));
  }
  for (auto _ : state) {
    auto spans = store.SnapshotSpans();
    benchmark::DoNotOptimize(spans.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kCapacity));
}
BENCHMARK(BM_StoreSnapshotFullSpanBuffer)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelvra::store
