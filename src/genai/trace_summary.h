#pragma once
// The GenAI summary of one trace: call counts, tokens, model names and the
// flow graph.

#include <cstdint>
#include <optional>
#include <vector>

#include "genai/types.h"
#include "records/records.h"

namespace kelvra::genai {

// nullopt when no span of the trace is a GenAI span. `spans` is one trace in
// arrival order; descendant span-id lists are capped at `span_list_cap` (0: no cap).
std::optional<GenAITraceSummary> BuildGenAITraceSummary(const std::vector<records::Span>& spans, int64_t span_list_cap);
// The same with the cap from MaxGenAIFlowNodeSpanListSize().
std::optional<GenAITraceSummary> BuildGenAITraceSummary(const std::vector<records::Span>& spans);

}  // namespace kelvra::genai
