/*
 * Builds a trace's GenAI summary from per-span facts computed once, in span order. Counted tokens
 * are set on those facts before anything adds them up, so the flow nodes and the trace totals both
 * see an aggregate span's usage only once. The token total takes every GenAI span's counted
 * tokens, evaluation-only ones included, while the call counts skip evaluation-only spans.
 */
#include "genai/trace_summary.h"

#include "genai/classify.h"
#include "genai/flow_nodes.h"
#include "genai/span_facts.h"
#include "genai/token_totals.h"

namespace kelvra::genai {

std::optional<GenAITraceSummary> BuildGenAITraceSummary(const std::vector<records::Span>& spans,
                                                        int64_t span_list_cap) {
  std::vector<SpanFacts> facts;
  facts.reserve(spans.size());
  std::vector<const records::Span*> genai_spans;
  for (const records::Span& span : spans) {
    facts.push_back(ComputeSpanFacts(span));
    if (facts.back().is_genai) genai_spans.push_back(&span);
  }
  // Returns before any token or flow work, so a trace with no GenAI span costs one
  // ComputeSpanFacts per span.
  if (genai_spans.empty()) return std::nullopt;
  SetCountedTokens(spans, facts);

  GenAITraceSummary summary;
  // Every span of the trace can be a step, not only the GenAI ones.
  summary.flow_nodes = BuildGenAIFlowNodesFromFacts(spans, facts, span_list_cap);
  for (const SpanFacts& f : facts) {
    if (!f.is_genai) continue;
    summary.tokens += f.counted_tokens;
    if (f.evaluation_only) continue;
    if (f.kind == kKindLLM) ++summary.llm_calls;
    if (f.kind == kKindTool) ++summary.tool_calls;
  }
  summary.model_names = GetGenAITraceModelNames(genai_spans);
  // Edges are built only from flow nodes; with flow_nodes null the edge list stays empty, which
  // the JSON writes as [].
  if (summary.flow_nodes) summary.flow_edges = BuildGenAIFlowEdges(*summary.flow_nodes);
  return summary;
}

std::optional<GenAITraceSummary> BuildGenAITraceSummary(const std::vector<records::Span>& spans) {
  return BuildGenAITraceSummary(spans, MaxGenAIFlowNodeSpanListSize());
}

}  // namespace kelvra::genai
