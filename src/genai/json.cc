/*
 * Writes the GenAI token usage, flow nodes, flow edges and trace summary into a json::Writer as
 * objects with camelCase keys. Each WriteJson opens and closes its own object, so it must be
 * called where the writer expects a value: after a Key or inside an array. The summary writer
 * nests the usage writer under "tokens" and calls the node and edge writers once per element. A
 * node writes its own and its descendants' usage objects the same way.
 */
#include "genai/json.h"

#include <string>
#include <vector>

namespace kelvra::genai {
namespace {

// Span-id and name lists are never null.
void WriteList(json::Writer& w, std::string_view key, const std::vector<std::string>& list) {
  // Writes the key and an array even when the list is empty. Readers always get [] here, whereas
  // the FieldOmitEmpty fields may be left out.
  w.Key(key);
  w.BeginArray();
  for (const std::string& s : list) w.String(s);
  w.EndArray();
}

}  // namespace

void WriteJson(json::Writer& w, const GenAITokenUsage& usage) {
  w.BeginObject();
  w.Field("input", usage.input);
  w.Field("output", usage.output);
  w.Field("total", usage.total);
  w.EndObject();
}

void WriteJson(json::Writer& w, const GenAIFlowNode& n) {
  w.BeginObject();
  w.Field("nodeId", n.node_id);
  w.Field("traceId", n.trace_id);
  w.Field("spanId", n.span_id);
  w.Field("name", n.name);
  w.Field("kind", n.kind);
  w.FieldOmitEmpty("operation", n.operation);
  WriteList(w, "modelNames", n.model_names);
  // The Key comes first, then a nested WriteJson whose object becomes this key's value; the same
  // pattern is used for descendantTokenUsage.
  w.Key("tokenUsage");
  WriteJson(w, n.token_usage);
  w.Field("depth", n.depth);
  w.Field("durationMs", n.duration_ms);
  w.FieldOmitEmpty("avgDurationMs", n.avg_duration_ms);
  w.FieldOmitEmpty("maxDurationMs", n.max_duration_ms);
  // The status is written as the text from SpanStatusCodeText, not as the enum's number.
  w.Field("statusCode", records::SpanStatusCodeText(n.status_code));
  w.Field("grouped", n.grouped);
  w.FieldOmitEmpty("callCount", n.call_count);
  WriteList(w, "groupedSpanIds", n.grouped_span_ids);
  w.FieldOmitEmpty("parentFlowSpanId", n.parent_flow_span_id);
  WriteList(w, "descendantSpanIds", n.descendant_span_ids);
  w.Key("descendantTokenUsage");
  WriteJson(w, n.descendant_token_usage);
  w.Field("descendantLlmCalls", n.descendant_llm_calls);
  WriteList(w, "descendantLlmSpanIds", n.descendant_llm_span_ids);
  w.Field("descendantToolCalls", n.descendant_tool_calls);
  WriteList(w, "descendantToolSpanIds", n.descendant_tool_span_ids);
  w.Field("descendantSecurityRiskCount", n.descendant_security_risk_count);
  WriteList(w, "descendantSecurityRiskSpanIds", n.descendant_security_risk_span_ids);
  w.Field("descendantPrivacyRiskCount", n.descendant_privacy_risk_count);
  WriteList(w, "descendantPrivacyRiskSpanIds", n.descendant_privacy_risk_span_ids);
  w.Field("descendantRiskCount", n.descendant_risk_count);
  w.Field("descendantEvaluationCount", n.descendant_evaluation_count);
  w.Field("descendantEvaluationFailedCount", n.descendant_evaluation_failed_count);
  WriteList(w, "descendantEvaluationFailedSpanIds", n.descendant_evaluation_failed_span_ids);
  w.EndObject();
}

void WriteJson(json::Writer& w, const GenAIFlowEdge& edge) {
  w.BeginObject();
  w.Field("source", edge.source);
  w.Field("target", edge.target);
  w.EndObject();
}

void WriteJson(json::Writer& w, const GenAITraceSummary& s) {
  w.BeginObject();
  w.Field("isGenAI", s.is_genai);
  w.Key("tokens");
  WriteJson(w, s.tokens);
  w.Field("toolCalls", s.tool_calls);
  w.Field("llmCalls", s.llm_calls);
  WriteList(w, "modelNames", s.model_names);
  w.Key("flowNodes");
  // A flow_nodes holding nothing is written as null, and a present one as an array, which may be
  // empty. This lets a trace without a flow graph be told apart.
  if (s.flow_nodes) {
    w.BeginArray();
    for (const GenAIFlowNode& node : *s.flow_nodes) WriteJson(w, node);
    w.EndArray();
  } else {
    w.Null();
  }
  // Unlike flowNodes, flowEdges is always written as an array, never as null.
  w.Key("flowEdges");
  w.BeginArray();
  for (const GenAIFlowEdge& edge : s.flow_edges) WriteJson(w, edge);
  w.EndArray();
  w.EndObject();
}

}  // namespace kelvra::genai
