#include "genai/flow_nodes.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>
#include <unordered_set>

#include "base/strings.h"
#include "genai/attribute_keys.h"
#include "genai/attribute_values.h"
#include "genai/classify.h"
#include "genai/signals.h"
#include "genai/span_facts.h"

namespace kelvra::genai {
namespace {

// The display name of a step: model calls show operation and model, tools,
// agents and workflows their own name, retrievals their source.
std::string GetGenAIFlowNodeName(const GenAISpanKind& kind, const std::string& operation,
                                 const Span& span, const std::vector<std::string>& model_names) {
  const json::Object* attributes = span.attributes.get();
  const json::Value operation_value(operation);
  const auto named = [&](std::string_view key1, std::string_view key2) {
    const json::Value* values[] = {FindAttribute(attributes, key1), FindAttribute(attributes, key2),
                                   &operation_value};
    return FirstNonBlankString(values);
  };
  std::string name;
  if (kind == kKindLLM) {
    if (!operation.empty()) name = model_names.empty() ? operation : operation + " " + model_names.front();
  } else if (kind == kKindTool) {
    name = named("gen_ai.tool.name", "tool.name");
  } else if (kind == kKindAgent) {
    name = named("gen_ai.agent.name", "agent.name");
  } else if (kind == kKindWorkflow) {
    name = named("gen_ai.workflow.name", "workflow.name");
  } else if (kind == kKindRetrieval) {
    const std::string source = GetFirstAttributeString(attributes, kGenAIRetrievalNameKeys);
    if (!source.empty()) name = operation.empty() ? source : operation + " " + source;
  }
  if (!name.empty()) return name;
  return operation.empty() ? span.name : operation;
}

// The non-empty span ids the span links to, each once (trace ids are not looked at).
std::vector<std::string> GetGenAILinkSpanIDs(const Span& span) {
  std::vector<std::string> ids;
  for (const store::SpanLink& link : span.links) {
    if (link.span_id.empty() || std::find(ids.begin(), ids.end(), link.span_id) != ids.end()) continue;
    ids.push_back(link.span_id);
  }
  return ids;
}

GenAIFlowNode NewGenAIFlowNode(int64_t depth, const Span& span, const SpanFacts& facts) {
  GenAIFlowNode node;
  node.node_id = span.span_id;
  node.span_id = span.span_id;
  node.trace_id = span.trace_id;
  node.kind = facts.kind;
  node.operation = GetGenAIOperation(span);
  node.model_names = GetGenAIModelNames(span);
  node.name = GetGenAIFlowNodeName(node.kind, node.operation, span, node.model_names);
  node.token_usage = facts.tokens;
  node.depth = depth;
  node.duration_ms = span.duration_ms;
  node.status_code = span.status.code;
  node.parent_span_id = span.parent_span_id;
  node.link_span_ids = GetGenAILinkSpanIDs(span);
  return node;
}

void AddGenAIFlowNodeRiskSignals(GenAIFlowNode& node, int64_t cap, const Span& span, const SpanFacts& facts) {
  if (facts.security_risk || facts.privacy_risk) ++node.descendant_risk_count;
  if (facts.security_risk) {
    ++node.descendant_security_risk_count;
    AppendSpanIDWithCap(node.descendant_security_risk_span_ids, span.span_id, cap);
  }
  if (facts.privacy_risk) {
    ++node.descendant_privacy_risk_count;
    AppendSpanIDWithCap(node.descendant_privacy_risk_span_ids, span.span_id, cap);
  }
}

void AddGenAIFlowNodeEvaluationSignals(GenAIFlowNode& node, int64_t cap, const Span& span,
                                       const SpanFacts& facts) {
  if (facts.evaluations.evaluations <= 0) return;
  node.descendant_evaluation_count += facts.evaluations.evaluations;
  node.descendant_evaluation_failed_count += facts.evaluations.failed;
  if (facts.evaluations.failed > 0) {
    AppendSpanIDWithCap(node.descendant_evaluation_failed_span_ids, span.span_id, cap);
  }
}

// A node's own risks and evaluations count among its aggregates; its own
// tokens and calls do not.
void AddGenAIFlowNodeOwnSignals(GenAIFlowNode& node, const Span& span, const SpanFacts& facts) {
  AddGenAIFlowNodeRiskSignals(node, 0, span, facts);
  AddGenAIFlowNodeEvaluationSignals(node, 0, span, facts);
}

void AddGenAIFlowNodeDescendantSignals(GenAIFlowNode& node, int64_t cap, const Span& span,
                                       const SpanFacts& facts) {
  if (facts.is_genai) {
    node.descendant_token_usage += facts.tokens;
    if (!facts.evaluation_only) {
      if (facts.kind == kKindLLM) {
        ++node.descendant_llm_calls;
        AppendSpanIDWithCap(node.descendant_llm_span_ids, span.span_id, cap);
      } else if (facts.kind == kKindTool) {
        ++node.descendant_tool_calls;
        AppendSpanIDWithCap(node.descendant_tool_span_ids, span.span_id, cap);
      }
    }
  }
  AddGenAIFlowNodeRiskSignals(node, cap, span, facts);
  AddGenAIFlowNodeEvaluationSignals(node, cap, span, facts);
}

// Children per span (by position) and the roots, each list stably sorted by
// start time after arrival order.
struct SpanTree {
  std::vector<std::vector<size_t>> children;
  std::vector<size_t> roots;
};

SpanTree BuildSpanTree(const std::vector<Span>& spans) {
  std::unordered_map<std::string_view, size_t> by_id;
  by_id.reserve(spans.size());
  // A later span with the same id replaces an earlier one.
  for (size_t i = 0; i < spans.size(); ++i) by_id[spans[i].span_id] = i;

  SpanTree tree;
  tree.children.resize(spans.size());
  for (size_t i = 0; i < spans.size(); ++i) {
    const std::string& parent = spans[i].parent_span_id;
    const auto it = parent.empty() ? by_id.end() : by_id.find(parent);
    if (it == by_id.end()) {
      tree.roots.push_back(i);
    } else {
      tree.children[it->second].push_back(i);
    }
  }
  const auto by_start = [&spans](size_t a, size_t b) { return spans[a].start_time < spans[b].start_time; };
  for (auto& list : tree.children) std::stable_sort(list.begin(), list.end(), by_start);
  std::stable_sort(tree.roots.begin(), tree.roots.end(), by_start);
  return tree;
}

}  // namespace

int64_t MaxGenAIFlowNodeSpanListSize() {
  const std::string text = GetEnv("MAX_FLOW_NODE_SPAN_LIST_SIZE");
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value < 0) {
    return kDefaultFlowNodeSpanListSize;
  }
  return value;
}

void AppendSpanIDWithCap(std::vector<std::string>& list, const std::string& id, int64_t cap) {
  if (cap <= 0 || list.size() < static_cast<size_t>(cap)) list.push_back(id);
}

std::string ClaimFlowNodeID(const std::string& id, const std::string& suffix,
                            std::unordered_set<std::string>& taken) {
  if (taken.insert(id).second) return id;
  const std::string base = id + suffix;
  std::string candidate = base;
  for (int n = 2; !taken.insert(candidate).second; ++n) candidate = base + "#" + std::to_string(n);
  return candidate;
}

SpanFacts ComputeSpanFacts(const Span& span) {
  SpanFacts facts;
  facts.is_genai = IsGenAISpan(span);
  // Most spans of an agent trace (HTTP, database, framework) carry no key
  // the analysis reads: only their name can make them a tool call.
  if (!HasGenAIRelevantAttribute(span.attributes.get()) &&
      std::none_of(span.events.begin(), span.events.end(), IsGenAIEvaluationEvent)) {
    facts.kind = ClassifyGenAISpan(span);
    facts.flow_node = facts.kind != kKindGenAI && !IsInferredGenAISpan(span);
    return facts;
  }
  facts.evaluation_only = IsGenAIEvaluationOnlySpan(span);
  facts.kind = ClassifyGenAISpan(span);
  facts.flow_node = !facts.evaluation_only && facts.kind != kKindGenAI && !IsInferredGenAISpan(span);
  facts.tokens = GetGenAITokenUsage(span);
  facts.security_risk = HasGenAISecurityRiskAttributes(span);
  facts.privacy_risk = HasGenAIPrivacyRiskAttributes(span);
  facts.evaluations = GetGenAIEvaluationCounts(span);
  return facts;
}

std::optional<std::vector<GenAIFlowNode>> BuildGenAIFlowNodesFromFacts(const std::vector<Span>& spans,
                                                                       const std::vector<SpanFacts>& facts,
                                                                       int64_t cap) {
  if (spans.empty()) return std::nullopt;
  const SpanTree tree = BuildSpanTree(spans);

  std::vector<GenAIFlowNode> nodes;
  // Spans that share an id (a batch sent twice) still make distinct nodes.
  std::unordered_set<std::string> node_ids;
  std::vector<size_t> ancestors;  // positions in `nodes`, outermost first
  // Repeated span ids can make a span its own descendant; each stored span
  // is entered once.
  std::vector<bool> visited(spans.size(), false);

  struct Frame {
    size_t span;
    size_t next_child = 0;
    bool is_node = false;
  };
  std::vector<Frame> stack;

  const auto enter = [&](size_t index) {
    visited[index] = true;
    const Span& span = spans[index];
    const SpanFacts& f = facts[index];
    for (size_t position : ancestors) {
      GenAIFlowNode& ancestor = nodes[position];
      AppendSpanIDWithCap(ancestor.descendant_span_ids, span.span_id, cap);
      AddGenAIFlowNodeDescendantSignals(ancestor, cap, span, f);
    }
    Frame frame{index};
    if (f.flow_node) {
      GenAIFlowNode node = NewGenAIFlowNode(static_cast<int64_t>(ancestors.size()), span, f);
      node.node_id = ClaimFlowNodeID(node.node_id, "", node_ids);
      if (!ancestors.empty()) node.parent_flow_span_id = nodes[ancestors.back()].node_id;
      AddGenAIFlowNodeOwnSignals(node, span, f);
      nodes.push_back(std::move(node));
      ancestors.push_back(nodes.size() - 1);
      frame.is_node = true;
    }
    stack.push_back(frame);
  };

  for (size_t root : tree.roots) {
    if (visited[root]) continue;
    enter(root);
    while (!stack.empty()) {
      Frame& top = stack.back();
      const std::vector<size_t>& children = tree.children[top.span];
      if (top.next_child < children.size()) {
        const size_t child = children[top.next_child++];
        if (!visited[child]) enter(child);  // may reallocate `stack`; `top` is not used after
        continue;
      }
      if (top.is_node) ancestors.pop_back();
      stack.pop_back();
    }
  }
  if (nodes.empty()) return std::nullopt;
  return GroupGenAIFlowNodes(std::move(nodes), cap);
}

std::optional<std::vector<GenAIFlowNode>> BuildGenAIFlowNodes(const std::vector<Span>& spans,
                                                              int64_t span_list_cap) {
  std::vector<SpanFacts> facts;
  facts.reserve(spans.size());
  for (const Span& span : spans) facts.push_back(ComputeSpanFacts(span));
  return BuildGenAIFlowNodesFromFacts(spans, facts, span_list_cap);
}

}  // namespace kelvra::genai
