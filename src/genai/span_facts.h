#pragma once
// What the summary and the flow-graph walk need of each span, computed once
// per span: classification reads several attribute lists.

#include <optional>
#include <vector>

#include "genai/signals.h"
#include "genai/types.h"

namespace kelvra::genai {

struct SpanFacts {
  bool is_genai = false;
  bool evaluation_only = false;
  bool flow_node = false;
  GenAISpanKind kind;
  GenAITokenUsage tokens;          // as the span records them
  GenAITokenUsage counted_tokens;  // what counts toward totals (see token_totals.h)
  bool security_risk = false;
  bool privacy_risk = false;
  EvaluationCounts evaluations;
};

SpanFacts ComputeSpanFacts(const Span& span);

// BuildGenAIFlowNodes over facts computed beforehand (one per span, same order).
std::optional<std::vector<GenAIFlowNode>> BuildGenAIFlowNodesFromFacts(const std::vector<Span>& spans,
                                                                       const std::vector<SpanFacts>& facts,
                                                                       int64_t span_list_cap);

}  // namespace kelvra::genai
