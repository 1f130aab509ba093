// A whole validation run over full buffers (10000 spans, 10000 metric points,
// 10000 log records): from the request to the stored result, including the
// checker's start, the snapshot, the export and the output. Runs the checker
// built beside this benchmark's tree. The parts are measured too: the
// snapshot copy and the conversion to export requests.
#include <benchmark/benchmark.h>

#include <thread>

#include "full_store.h"
#include "query/stats.h"
#include "validator/run_manager.h"
#include "validator/snapshot_requests.h"

namespace kelvra {
namespace {

void BM_ValidationRunFullBuffers(benchmark::State& state) {
  auto telemetry = store::FullStoreShared();
  for (auto _ : state) {
    auto results = std::make_shared<validator::ResultStore>();
    validator::ManagerOptions options;
    options.locate_checker = [] { return std::string(WEAVER_EXECUTABLE); };
    validator::Manager manager(results, telemetry, options);
    manager.Start();
    manager.Run(validator::Context());
    while (!results->Summary().active_run_id.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const validator::Summary s = results->Summary();
    if (s.status != validator::RuntimeStatus::kReady) {
      state.SkipWithError(("run failed: " + s.last_error).c_str());
      return;
    }
    state.counters["entities"] = static_cast<double>(s.total_entities);
  }
}
BENCHMARK(BM_ValidationRunFullBuffers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ValidationSnapshot(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(query::SnapshotTelemetry(store::FullStore()));
}
BENCHMARK(BM_ValidationSnapshot)->Unit(benchmark::kMillisecond);

void BM_ValidationExportRequests(benchmark::State& state) {
  const records::TelemetrySnapshot snapshot = query::SnapshotTelemetry(store::FullStore());
  size_t bytes = 0;
  for (auto _ : state) {
    validator::SnapshotRequests requests = validator::BuildSnapshotRequests(snapshot);
    bytes = 0;
    for (const auto* list : {&requests.traces, &requests.metrics, &requests.logs})
      for (const std::string& r : *list) bytes += r.size();
    benchmark::DoNotOptimize(requests);
  }
  state.counters["request_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ValidationExportRequests)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvra
