// The trace detail of a long agent run: one 5000-span trace, 8 levels deep,
// with 1000 model and tool calls and 200 risk and evaluation spans, stored
// beside 5000 ordinary spans. Measures Trace (which builds the GenAI summary
// and flow graph) and the JSON the detail route writes.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "genai/trace_summary.h"
#include "json/writer.h"
#include "query/json.h"
#include "query/traces.h"
#include "store/store.h"

namespace kelvra::store {
namespace {

constexpr int64_t kBaseNanos = 1'700'000'000'000'000'000;
constexpr int kAgents = 20;
constexpr int kWorkflowsPerAgent = 5;
constexpr int kCallsPerWorkflow = 10;  // alternating model and tool calls
// Span count: 1 root + 20 agents + 100 workflows + 1000 calls × 4 (wrapper, call, POST, SELECT) +
// 200 signals + 679 decode spans = 5000. The chain root, agent, workflow, wrapper, call, POST,
// SELECT, decode is the 8 levels.
constexpr int kDeepCalls = 679;        // calls that carry one more level, to 5000 spans
const std::string kAgentTrace = "4bf92f3577b34da6a3ce929d0e0e4736";

// Appends spans of the single agent trace in order. Add returns each new span's id, so callers
// chain parent links through the returned strings.
class TraceBuilder {
 public:
  explicit TraceBuilder(records::Resource resource) : resource_(std::move(resource)) {}

  // The span's id, start time and error status all come from its 0-based position at the time of
  // the call.
  std::string Add(const std::string& parent, const std::string& name, json::Object attributes) {
    records::Span s;
    s.trace_id = kAgentTrace;
    // The n-th span added gets id n (1-based), in the 16-digit form Id produces.
    s.span_id = Id(spans_.size() + 1);
    s.parent_span_id = parent;
    s.name = name;
    s.kind = records::SpanKind::kInternal;
    // Starts are 1 ms apart in insertion order and each span lasts 0.8 ms, so consecutive spans
    // never overlap.
    s.start_time = Timestamp::FromUnixNanos(kBaseNanos + static_cast<int64_t>(spans_.size()) * 1'000'000);
    s.end_time = Timestamp::FromUnixNanos(s.start_time.UnixNanos() + 800'000);
    s.duration_ms = 0.8;
    // Positions 0, 50, 100, … are errors, which includes the root at position 0.
    s.status.code = spans_.size() % 50 == 0 ? records::SpanStatusCode::kError : records::SpanStatusCode::kOk;
    s.attributes = json::MakeAttributes(std::move(attributes));
    s.resource = resource_;
    s.scope = records::Scope{"io.example.agents", "1.0.0", ""};
    spans_.push_back(std::move(s));
    return spans_.back().span_id;
  }

  std::vector<records::Span>& spans() { return spans_; }
  // The reference is to the vector's last element, so the next Add can reallocate and invalidate
  // it. Use it before adding again.
  records::Span& last() { return spans_.back(); }

  // Same right-to-left fill as a fixed 16-digit hex: Id(21) is "0000000000000015".
  static std::string Id(uint64_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string s(16, '0');
    for (int i = 15; i >= 0 && n != 0; --i, n >>= 4) s[static_cast<size_t>(i)] = kDigits[n & 0xF];
    return s;
  }

 private:
  records::Resource resource_;
  std::vector<records::Span> spans_;
};

json::Object HttpAttributes(int n) {
  json::Object a;
  a.Set("http.request.method", "POST");
  a.Set("url.full", "https://api.example.com/v1/step/" + std::to_string(n));
  a.Set("http.response.status_code", int64_t{200});
  return a;
}

std::vector<records::Span> AgentTrace() {
  json::Object resource_attributes;
  resource_attributes.Set("service.name", "agent-runner");
  resource_attributes.Set("telemetry.sdk.language", "python");
  TraceBuilder b(records::Resource{"agent-runner", json::MakeAttributes(std::move(resource_attributes)), ""});

  json::Object root;
  root.Set("gen_ai.operation.name", "invoke_agent");
  root.Set("gen_ai.agent.name", "orchestrator");
  const std::string root_id = b.Add("", "invoke_agent orchestrator", std::move(root));
  int call = 0;
  int signals = 0;
  for (int a = 0; a < kAgents; ++a) {
    json::Object agent;
    agent.Set("gen_ai.operation.name", "invoke_agent");
    agent.Set("gen_ai.agent.name", "worker-" + std::to_string(a));
    const std::string agent_id = b.Add(root_id, "invoke_agent worker", std::move(agent));
    for (int w = 0; w < kWorkflowsPerAgent; ++w) {
      json::Object workflow;
      workflow.Set("gen_ai.operation.name", "workflow");
      workflow.Set("workflow.name", "research");
      const std::string workflow_id = b.Add(agent_id, "workflow research", std::move(workflow));
      // call keeps counting across all workflows, running 0..999.
      for (int c = 0; c < kCallsPerWorkflow; ++c, ++call) {
        const std::string wrapper = b.Add(workflow_id, "framework.step", HttpAttributes(call));
        json::Object attributes;
        std::string call_id;
        // Even steps are chat calls and odd ones tool calls, 500 of each. Input tokens grow with
        // call.
        if (c % 2 == 0) {
          attributes.Set("gen_ai.operation.name", "chat");
          attributes.Set("gen_ai.request.model", "gpt-4o");
          attributes.Set("gen_ai.response.model", "gpt-4o-2024-08-06");
          attributes.Set("gen_ai.usage.input_tokens", int64_t{1200 + call});
          attributes.Set("gen_ai.usage.output_tokens", int64_t{300});
          call_id = b.Add(wrapper, "chat gpt-4o", std::move(attributes));
        } else {
          attributes.Set("gen_ai.operation.name", "execute_tool");
          attributes.Set("gen_ai.tool.name", "web_search");
          call_id = b.Add(wrapper, "execute_tool web_search", std::move(attributes));
        }
        const std::string http = b.Add(call_id, "POST", HttpAttributes(call));
        const std::string db = b.Add(http, "SELECT cache", HttpAttributes(call));
        // Only calls 0..678 get the eighth level, which brings the total to exactly 5000 spans.
        if (call < kDeepCalls) b.Add(db, "decode", HttpAttributes(call));
        // Multiples of 5 below 1000 give exactly 200 calls, which the cap matches. Signals
        // alternate, so 100 are guards and 100 are evaluations.
        if (call % 5 == 0 && signals < 200) {
          json::Object signal;
          if (signals % 2 == 0) {
            signal.Set("gen_ai.security.prompt_injection", true);
            b.Add(call_id, "guard", std::move(signal));
          } else {
            b.Add(call_id, "evaluate", std::move(signal));
            json::Object result;
            result.Set("gen_ai.evaluation.name", "relevance");
            result.Set("gen_ai.evaluation.passed", signals % 3 == 0);
            // last() is still the evaluate span added just above, since nothing was added in
            // between.
            b.last().events.push_back(records::SpanEvent{"gen_ai.evaluation.result", b.last().start_time,
                                                         json::MakeAttributes(std::move(result))});
          }
          ++signals;
        }
      }
    }
  }
  return std::move(b.spans());
}

const Store& AgentStore() {
  // Allocated once and never freed, so the reference returned stays valid for the whole process.
  static const Store* store = [] {
    auto* s = new Store(10000, std::chrono::nanoseconds(0));
    std::vector<records::Span> agent = AgentTrace();
    const size_t agent_spans = agent.size();
    // Ordinary traffic fills the rest of the buffer.
    std::vector<records::Span> other;
    // Copies agent spans in turn until agent and copies together reach 10000, which is 5000 copies
    // here.
    for (size_t n = 0; n + agent_spans < 10000; ++n) {
      records::Span o = agent[n % agent_spans];
      // "aa", 16 digits of n / 10 and 14 zeros make 32 characters, with ten copies per trace, so
      // 500 traces.
      o.trace_id = "aa" + TraceBuilder::Id(n / 10) + std::string(14, '0');
      // The copies drop the agent spans' attributes and events, gen_ai keys included.
      o.attributes = nullptr;
      o.events.clear();
      other.push_back(std::move(o));
    }
    // The ordinary spans go in first, so the agent trace is the last batch added.
    s->AddSpansForConnection("", std::move(other));
    s->AddSpansForConnection("", std::move(agent));
    return s;
  }();
  return *store;
}

void BM_TraceAgentDetail(benchmark::State& state) {
  const Store& store = AgentStore();
  // One query outside the timed loop fills the counters. It dereferences the result, its genai
  // summary and flow_nodes, so the agent trace must be found with a summary.
  const auto detail = query::Trace(store, kAgentTrace, 0);
  state.counters["spans"] = static_cast<double>(detail->span_count);
  state.counters["flowNodes"] = static_cast<double>(detail->genai->flow_nodes->size());
  for (auto _ : state) benchmark::DoNotOptimize(query::Trace(store, kAgentTrace, 0));
}
BENCHMARK(BM_TraceAgentDetail)->Unit(benchmark::kMillisecond);

// What the detail route does: the query, then its JSON.
void BM_TraceAgentDetailJson(benchmark::State& state) {
  const Store& store = AgentStore();
  size_t bytes = 0;
  for (auto _ : state) {
    const auto detail = query::Trace(store, kAgentTrace, 0);
    std::string out;
    json::Writer w(out);
    WriteJson(w, *detail);
    // Keeps the size from the last iteration; every iteration writes the same detail.
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_TraceAgentDetailJson)->Unit(benchmark::kMillisecond);

void BM_BuildGenAITraceSummary(benchmark::State& state) {
  const std::vector<records::Span> spans = AgentTrace();
  for (auto _ : state) benchmark::DoNotOptimize(genai::BuildGenAITraceSummary(spans, 1000));
}
BENCHMARK(BM_BuildGenAITraceSummary)->Unit(benchmark::kMillisecond);

// The trace list flags GenAI traces by asking every span.
void BM_QueryTracesWithAgentTrace(benchmark::State& state) {
  const Store& store = AgentStore();
  for (auto _ : state) benchmark::DoNotOptimize(query::QueryTraces(store, 100));
}
BENCHMARK(BM_QueryTracesWithAgentTrace)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelvra::store
