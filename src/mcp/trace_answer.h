#pragma once
// The answer of the trace detail tool. A trace of thousands of spans (a long
// agent run) would fill an agent's context many times over, so the answer
// keeps to about `max_bytes` of JSON: when the whole detail is larger, it
// lists the spans that start first and the flow nodes in their depth-first
// order, as many as fit, with at most `flow_node_ids` ids in each span-id
// list of a flow node, and adds an "omitted" object that says what was left
// out (the counts in the listed fields stay complete). A detail that fits is
// answered whole, exactly as the REST route writes it.

#include <cstddef>

#include "mcp/tool_result.h"
#include "query/types.h"

namespace kelvra::mcp {

struct TraceAnswerLimits {
  size_t max_bytes = 64u << 10;
  size_t flow_node_ids = 5;
};

ToolResult TraceDetailAnswer(const query::TraceDetail& detail, const TraceAnswerLimits& limits = {});

}  // namespace kelvra::mcp
