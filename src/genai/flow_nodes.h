#pragma once
// The flow graph of one trace: one node per GenAI step span (model call,
// tool call, agent, workflow, retrieval), each with aggregates over every
// span below it; repeated model/tool cycles and long runs of identical calls
// folded into single nodes; edges along span links or else the step tree.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "genai/types.h"
#include "records/records.h"

namespace kelvra::genai {

using records::Span;

inline constexpr int64_t kDefaultFlowNodeSpanListSize = 1000;

// The cap on every descendant span-id list: "MAX_FLOW_NODE_SPAN_LIST_SIZE"
// when it is a decimal integer of 0 or more (0: no cap), else 1000. Read on
// every call.
int64_t MaxGenAIFlowNodeSpanListSize();

// The id lists of all flow nodes of a trace hold together at most this many
// ids: 16 per span of the trace, and never fewer than 20000. When the lists
// would hold more, every list is cut to one common length (the counts stay
// exact), so the answer grows with the trace, not with spans times depth.
inline constexpr size_t kFlowSpanListIdsPerSpan = 16;
inline constexpr size_t kMinFlowSpanListBudget = 20000;
size_t FlowSpanListBudget(size_t span_count);

// The nodes in depth-first pre-order after folding; nullopt when no span of
// the trace is a flow-node span. `spans` is one trace in arrival order. Each
// stored span is visited at most once, even when span ids repeat. Id lists
// hold at most `span_list_cap` ids each (0: no cap) and are bounded together
// as above.
std::optional<std::vector<GenAIFlowNode>> BuildGenAIFlowNodes(const std::vector<Span>& spans, int64_t span_list_cap);

// Appends `id` unless the list already holds `cap` ids (a cap of 0 or less: no limit).
void AppendSpanIdWithCap(std::vector<std::string>& list, const std::string& id, int64_t cap);

// Folds model/tool cycles into loop nodes, then runs of more than 8
// identical leaf calls under one parent into group nodes. The span-id lists
// of the folded nodes are capped like the others; their counts stay exact.
std::vector<GenAIFlowNode> GroupGenAIFlowNodes(std::vector<GenAIFlowNode> nodes, int64_t span_list_cap);

// Records an id in `taken` and returns it: `id` itself when it is free,
// else `id` + `suffix` when that is free, else that with "#2", "#3", ...
std::string ClaimFlowNodeId(const std::string& id, const std::string& suffix, std::unordered_set<std::string>& taken);

// "group:" and the parts joined with ":", each trimmed, with NUL, ":" and
// " " replaced by "_", and "_" for an empty part.
std::string GenAIFlowGroupId(const std::vector<std::string>& parts);

// Edges from each node's linked nodes, or when it links to none, from its
// parent flow node. Links into folded members resolve to their group.
std::vector<GenAIFlowEdge> BuildGenAIFlowEdges(const std::vector<GenAIFlowNode>& nodes);

}  // namespace kelvra::genai
