// Query costs over full buffers (full_store.h).

#include <benchmark/benchmark.h>

#include "full_store.h"
#include "query/logs.h"
#include "query/metrics.h"
#include "query/service_graph.h"
#include "query/stats.h"
#include "query/traces.h"

namespace kelvra::store {
namespace {

// The trace list of the UI and the live push: newest 100 traces, 8 previews.
void BM_QueryTraceSummariesFiltered(benchmark::State& state) {
  const Store& store = FullStore();
  query::TraceSummaryFilter filter;
  if (state.range(0) == 1) filter.query = "CHECKOUT";  // every summary is matched
  for (auto _ : state) benchmark::DoNotOptimize(query::QueryTraceSummariesFiltered(store, filter));
}
BENCHMARK(BM_QueryTraceSummariesFiltered)->ArgName("query")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_QueryMetricGroupsFiltered(benchmark::State& state) {
  const Store& store = FullStore();
  for (auto _ : state) benchmark::DoNotOptimize(query::QueryMetricGroupsFiltered(store, {}));
}
BENCHMARK(BM_QueryMetricGroupsFiltered)->Unit(benchmark::kMicrosecond);

// Arg 0: the default list (stops after the newest 100). Arg 1: a body filter
// that matches one record in 100, so the whole buffer is walked.
void BM_QueryLogRecordsFiltered(benchmark::State& state) {
  const Store& store = FullStore();
  query::LogRecordFilter filter;
  if (state.range(0) == 1) filter.body_contains.include = "TIMEOUT";
  for (auto _ : state) benchmark::DoNotOptimize(query::QueryLogRecordsFiltered(store, filter));
}
BENCHMARK(BM_QueryLogRecordsFiltered)->ArgName("rare")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_Stats(benchmark::State& state) {
  const Store& store = FullStore();
  for (auto _ : state) benchmark::DoNotOptimize(query::QueryStats(store));
}
BENCHMARK(BM_Stats)->Unit(benchmark::kMicrosecond);

void BM_ServiceStatsAll(benchmark::State& state) {
  const Store& store = FullStore();
  for (auto _ : state) benchmark::DoNotOptimize(query::ServiceStatsAll(store));
}
BENCHMARK(BM_ServiceStatsAll)->Unit(benchmark::kMicrosecond);

// The dependency graph walks the same spans as the per-service table and
// also joins each span to its parent: compare the two side by side.
void BM_ServiceGraph(benchmark::State& state) {
  const Store& store = FullStore();
  for (auto _ : state) benchmark::DoNotOptimize(query::QueryServiceGraph(store));
}
BENCHMARK(BM_ServiceGraph)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelvra::store
