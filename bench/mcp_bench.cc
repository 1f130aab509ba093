// MCP tool calls over full buffers (full_store.h), next to the bare query
// each one runs: the difference is the cost of the tool layer (argument
// reading, indented JSON, the result and JSON-RPC envelopes).

#include <benchmark/benchmark.h>

#include "full_store.h"
#include "mcp/dispatcher.h"
#include "query/metrics.h"
#include "query/traces.h"

namespace kelvra::mcp {
namespace {

JsonRpcRequest ToolCall(const char* name) {
  JsonRpcRequest req;
  req.id = json::Value(1.0);
  req.jsonrpc = "2.0";
  req.method = "tools/call";
  req.params.Set("name", name);
  req.params.Set("arguments", json::Object());
  return req;
}

// The whole call as a transport sees it, down to the response line.
void RunTool(benchmark::State& state, const char* name) {
  const auto dispatcher = NewDispatcher(store::FullStoreShared(), {});
  const JsonRpcRequest req = ToolCall(name);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string line = EncodeResponse(*dispatcher->Dispatch(req));
    bytes = line.size();
    benchmark::DoNotOptimize(line);
  }
  state.counters["response_bytes"] = static_cast<double>(bytes);
}

// Defaults: 20 traces with 5 span previews each.
void BM_McpTracesOverview(benchmark::State& state) { RunTool(state, "ondrel_traces_overview"); }
BENCHMARK(BM_McpTracesOverview)->Unit(benchmark::kMicrosecond);

void BM_QueryTracesFiltered(benchmark::State& state) {
  const store::Store& s = store::FullStore();
  for (auto _ : state) benchmark::DoNotOptimize(query::QueryTracesFiltered(s, "", "", "", "", 20, 5));
}
BENCHMARK(BM_QueryTracesFiltered)->Unit(benchmark::kMicrosecond);

// Defaults: 20 metric groups with 3 points each.
void BM_McpMetricsOverview(benchmark::State& state) { RunTool(state, "ondrel_metrics_overview"); }
BENCHMARK(BM_McpMetricsOverview)->Unit(benchmark::kMicrosecond);

void BM_QueryMetricsFiltered(benchmark::State& state) {
  const store::Store& s = store::FullStore();
  for (auto _ : state) benchmark::DoNotOptimize(query::QueryMetricsFiltered(s, {}, 20, 3));
}
BENCHMARK(BM_QueryMetricsFiltered)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelvra::mcp
