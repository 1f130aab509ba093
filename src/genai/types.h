#pragma once
// The results of the GenAI analysis of one trace: token counts, flow-graph
// nodes and edges, and the trace summary that carries them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/span_status_code.h"

namespace kelvra::genai {

// The kind of a GenAI step span: "llm", "tool", "agent", "workflow",
// "retrieval", "genai", and "loop" for a folded model/tool cycle.
using GenAISpanKind = std::string;
inline constexpr const char* kKindLLM = "llm";
inline constexpr const char* kKindTool = "tool";
inline constexpr const char* kKindAgent = "agent";
inline constexpr const char* kKindWorkflow = "workflow";
inline constexpr const char* kKindRetrieval = "retrieval";
inline constexpr const char* kKindGenAI = "genai";
inline constexpr const char* kKindLoop = "loop";

// Token counts; 0 when unknown.
struct GenAITokenUsage {
  double input = 0;
  double output = 0;
  double total = 0;

  GenAITokenUsage& operator+=(const GenAITokenUsage& o) {
    input += o.input;
    output += o.output;
    total += o.total;
    return *this;
  }
  bool operator==(const GenAITokenUsage&) const = default;
};

// One step of the flow graph: a GenAI step span, or a folded group of them.
// The descendant span-id lists are capped; their counts are exact.
struct GenAIFlowNode {
  // Unique within a trace: the span id, or the group id of a grouped node;
  // a later node that would repeat an earlier id gets a suffix.
  std::string node_id;
  std::string trace_id;
  std::string span_id;  // the span id; the node id of a grouped node
  std::string name;
  GenAISpanKind kind;
  std::string operation;  // as written by the span; "loop" for a loop node
  std::vector<std::string> model_names;
  GenAITokenUsage token_usage;  // own tokens (members' sum when grouped)
  int64_t depth = 0;            // number of flow-node ancestors
  double duration_ms = 0;
  double avg_duration_ms = 0;  // grouped nodes only
  double max_duration_ms = 0;  // grouped nodes only
  // The span's; of a group or loop, ERROR when a member failed, else OK.
  records::SpanStatusCode status_code = records::SpanStatusCode::kUnset;
  bool grouped = false;
  int64_t call_count = 0;  // members of a group, iterations of a loop
  std::vector<std::string> grouped_span_ids;
  std::string parent_flow_span_id;  // node id of the nearest flow-node ancestor
  std::vector<std::string> descendant_span_ids;
  GenAITokenUsage descendant_token_usage;
  int64_t descendant_llm_calls = 0;
  std::vector<std::string> descendant_llm_span_ids;
  int64_t descendant_tool_calls = 0;
  std::vector<std::string> descendant_tool_span_ids;
  int64_t descendant_security_risk_count = 0;
  std::vector<std::string> descendant_security_risk_span_ids;
  int64_t descendant_privacy_risk_count = 0;
  std::vector<std::string> descendant_privacy_risk_span_ids;
  int64_t descendant_risk_count = 0;
  int64_t descendant_evaluation_count = 0;
  int64_t descendant_evaluation_failed_count = 0;
  std::vector<std::string> descendant_evaluation_failed_span_ids;

  // Not written out: they steer grouping and edges.
  std::string parent_span_id;
  std::vector<std::string> link_span_ids;
  // Every span id folded into a grouped node (grouped_span_ids is capped):
  // a link to any of them leads to the node.
  std::vector<std::string> folded_span_ids;
};

// "source leads to target", both node ids.
struct GenAIFlowEdge {
  std::string source;
  std::string target;
  bool operator==(const GenAIFlowEdge&) const = default;
};

struct GenAITraceSummary {
  bool is_genai = true;
  GenAITokenUsage tokens;  // over the GenAI spans, evaluation-only ones included
  int64_t tool_calls = 0;
  int64_t llm_calls = 0;
  std::vector<std::string> model_names;
  // nullopt (JSON null) when the trace has no flow-node span.
  std::optional<std::vector<GenAIFlowNode>> flow_nodes;
  std::vector<GenAIFlowEdge> flow_edges;
};

}  // namespace kelvra::genai
