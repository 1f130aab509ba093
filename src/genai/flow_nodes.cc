#include "genai/flow_nodes.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "base/strings.h"
#include "genai/attribute_keys.h"
#include "genai/attribute_values.h"
#include "genai/classify.h"
#include "genai/signals.h"
#include "genai/span_facts.h"
#include "genai/token_totals.h"

namespace kelvra::genai {
namespace {

// The display name of a step: model calls show operation and model, tools,
// agents and workflows their own name, retrievals their source.
std::string GetGenAIFlowNodeName(const GenAISpanKind& kind, const std::string& operation, const Span& span,
                                 const std::vector<std::string>& model_names) {
  const json::Object* attributes = span.attributes.get();
  const json::Value operation_value(operation);
  const auto named = [&](std::string_view key1, std::string_view key2) {
    const json::Value* values[] = {FindAttribute(attributes, key1), FindAttribute(attributes, key2), &operation_value};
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
  for (const records::SpanLink& link : span.links) {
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

// What the spans below a node add to its aggregates, apart from the id lists.
struct DescendantTotals {
  GenAITokenUsage tokens;
  int64_t llm_calls = 0;
  int64_t tool_calls = 0;
  int64_t security_risks = 0;
  int64_t privacy_risks = 0;
  int64_t risks = 0;
  int64_t evaluations = 0;
  int64_t evaluations_failed = 0;

  // One span below the node.
  void AddSpan(const SpanFacts& facts) {
    if (facts.is_genai) {
      tokens += facts.counted_tokens;
      if (!facts.evaluation_only) {
        llm_calls += facts.kind == kKindLLM;
        tool_calls += facts.kind == kKindTool;
      }
    }
    AddRisksAndEvaluations(facts);
  }
  // Risks and evaluations also count the node's own span.
  void AddRisksAndEvaluations(const SpanFacts& facts) {
    risks += facts.security_risk || facts.privacy_risk;
    security_risks += facts.security_risk;
    privacy_risks += facts.privacy_risk;
    if (facts.evaluations.evaluations > 0) {
      evaluations += facts.evaluations.evaluations;
      evaluations_failed += facts.evaluations.failed;
    }
  }
  DescendantTotals& operator+=(const DescendantTotals& o) {
    tokens += o.tokens;
    llm_calls += o.llm_calls;
    tool_calls += o.tool_calls;
    security_risks += o.security_risks;
    privacy_risks += o.privacy_risks;
    risks += o.risks;
    evaluations += o.evaluations;
    evaluations_failed += o.evaluations_failed;
    return *this;
  }
};

bool HasFailedEvaluation(const SpanFacts& facts) {
  return facts.evaluations.evaluations > 0 && facts.evaluations.failed > 0;
}

// Positions in the walk's pre-order of the spans that belong in each id list.
struct ListedPositions {
  std::vector<size_t> llm, tool, security, privacy, failed;
};

// The largest list length that keeps the sum of the lengths within `budget`
// (each list no longer than it was); at least 1.
size_t LargestFairLength(const std::vector<size_t>& lengths, size_t budget) {
  size_t total = 0, longest = 0;
  for (size_t n : lengths) {
    total += n;
    longest = std::max(longest, n);
  }
  if (total <= budget) return std::max<size_t>(longest, 1);
  size_t lo = 1, hi = longest;  // the sum at lo fits: a node has at most six lists
  while (lo < hi) {
    const size_t mid = lo + (hi - lo + 1) / 2;
    size_t sum = 0;
    for (size_t n : lengths) sum += std::min(n, mid);
    if (sum <= budget) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return lo;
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

void AppendSpanIdWithCap(std::vector<std::string>& list, const std::string& id, int64_t cap) {
  if (cap <= 0 || list.size() < static_cast<size_t>(cap)) list.push_back(id);
}

size_t FlowSpanListBudget(size_t span_count) {
  return std::max(kMinFlowSpanListBudget, kFlowSpanListIdsPerSpan * span_count);
}

std::string ClaimFlowNodeId(const std::string& id, const std::string& suffix, std::unordered_set<std::string>& taken) {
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

// One walk in depth-first pre-order. A node's subtree is then a run of the
// walk, so its id lists are the first ids of that run and its counts the sum
// of what its direct spans and its child nodes hold: linear in the spans,
// where adding every span to every ancestor cost spans times depth.
std::optional<std::vector<GenAIFlowNode>> BuildGenAIFlowNodesFromFacts(const std::vector<Span>& spans,
                                                                       const std::vector<SpanFacts>& facts,
                                                                       int64_t cap) {
  if (spans.empty()) return std::nullopt;
  const SpanTree tree = BuildSpanTree(spans);

  std::vector<GenAIFlowNode> nodes;
  // Per node: its span's place in `order`, the end of its subtree there, its
  // parent node and the totals of everything below it.
  struct NodeRun {
    size_t first = 0;
    size_t end = 0;
    std::optional<size_t> parent;
    DescendantTotals below;
  };
  std::vector<NodeRun> runs;
  std::vector<size_t> order;  // span positions, pre-order
  order.reserve(spans.size());
  ListedPositions listed;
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
    const size_t at = order.size();
    order.push_back(index);
    const Span& span = spans[index];
    const SpanFacts& f = facts[index];
    if (!ancestors.empty()) runs[ancestors.back()].below.AddSpan(f);
    if (f.is_genai && !f.evaluation_only && f.kind == kKindLLM) listed.llm.push_back(at);
    if (f.is_genai && !f.evaluation_only && f.kind == kKindTool) listed.tool.push_back(at);
    if (f.security_risk) listed.security.push_back(at);
    if (f.privacy_risk) listed.privacy.push_back(at);
    if (HasFailedEvaluation(f)) listed.failed.push_back(at);
    Frame frame{index};
    if (f.flow_node) {
      GenAIFlowNode node = NewGenAIFlowNode(static_cast<int64_t>(ancestors.size()), span, f);
      node.node_id = ClaimFlowNodeId(node.node_id, "", node_ids);
      NodeRun run;
      run.first = at;
      if (!ancestors.empty()) {
        node.parent_flow_span_id = nodes[ancestors.back()].node_id;
        run.parent = ancestors.back();
      }
      nodes.push_back(std::move(node));
      runs.push_back(run);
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
      if (top.is_node) {
        NodeRun& run = runs[ancestors.back()];
        run.end = order.size();
        // Children finish first, so a node's totals are complete here.
        if (run.parent) runs[*run.parent].below += run.below;
        ancestors.pop_back();
      }
      stack.pop_back();
    }
  }
  if (nodes.empty()) return std::nullopt;

  // Spans in [from, to) of the walk that `positions` lists.
  const auto count_in = [](const std::vector<size_t>& positions, size_t from, size_t to) {
    return static_cast<size_t>(std::lower_bound(positions.begin(), positions.end(), to) -
                               std::lower_bound(positions.begin(), positions.end(), from));
  };

  // One length for every id list of the trace: the cap, or less when the
  // lists together would exceed the trace's budget. A cap per list alone let
  // a deep chain list every span under each of its ancestors.
  std::vector<size_t> lengths;
  lengths.reserve(nodes.size() * 6);
  const size_t per_list = cap > 0 ? static_cast<size_t>(cap) : std::numeric_limits<size_t>::max();
  for (size_t i = 0; i < nodes.size(); ++i) {
    const NodeRun& run = runs[i];
    const SpanFacts& own = facts[order[run.first]];
    const size_t from = run.first + 1;
    for (size_t n :
         {run.end - from, static_cast<size_t>(run.below.llm_calls), static_cast<size_t>(run.below.tool_calls),
          static_cast<size_t>(run.below.security_risks) + own.security_risk,
          static_cast<size_t>(run.below.privacy_risks) + own.privacy_risk,
          count_in(listed.failed, from, run.end) + HasFailedEvaluation(own)}) {
      if (n > 0) lengths.push_back(std::min(n, per_list));
    }
  }
  const size_t length = LargestFairLength(lengths, FlowSpanListBudget(spans.size()));

  const auto id_at = [&](size_t position) -> const std::string& { return spans[order[position]].span_id; };
  // Appends the ids at `positions` within [from, to) until `list` holds `length`.
  const auto fill = [&](std::vector<std::string>& list, const std::vector<size_t>& positions, size_t from, size_t to) {
    for (auto it = std::lower_bound(positions.begin(), positions.end(), from);
         it != positions.end() && *it < to && list.size() < length; ++it) {
      list.push_back(id_at(*it));
    }
  };
  for (size_t i = 0; i < nodes.size(); ++i) {
    GenAIFlowNode& node = nodes[i];
    const NodeRun& run = runs[i];
    const size_t from = run.first + 1;
    const Span& span = spans[order[run.first]];
    const SpanFacts& own = facts[order[run.first]];
    DescendantTotals totals = run.below;
    // A node's own risks and evaluations count among its aggregates (its own
    // id first in their lists); its own tokens and calls do not.
    totals.AddRisksAndEvaluations(own);
    if (own.security_risk) node.descendant_security_risk_span_ids.push_back(span.span_id);
    if (own.privacy_risk) node.descendant_privacy_risk_span_ids.push_back(span.span_id);
    if (HasFailedEvaluation(own)) node.descendant_evaluation_failed_span_ids.push_back(span.span_id);

    for (size_t at = from; at < run.end && node.descendant_span_ids.size() < length; ++at) {
      node.descendant_span_ids.push_back(id_at(at));
    }
    fill(node.descendant_llm_span_ids, listed.llm, from, run.end);
    fill(node.descendant_tool_span_ids, listed.tool, from, run.end);
    fill(node.descendant_security_risk_span_ids, listed.security, from, run.end);
    fill(node.descendant_privacy_risk_span_ids, listed.privacy, from, run.end);
    fill(node.descendant_evaluation_failed_span_ids, listed.failed, from, run.end);

    node.descendant_token_usage = totals.tokens;
    node.descendant_llm_calls = totals.llm_calls;
    node.descendant_tool_calls = totals.tool_calls;
    node.descendant_security_risk_count = totals.security_risks;
    node.descendant_privacy_risk_count = totals.privacy_risks;
    node.descendant_risk_count = totals.risks;
    node.descendant_evaluation_count = totals.evaluations;
    node.descendant_evaluation_failed_count = totals.evaluations_failed;
  }
  return GroupGenAIFlowNodes(std::move(nodes), static_cast<int64_t>(length));
}

std::optional<std::vector<GenAIFlowNode>> BuildGenAIFlowNodes(const std::vector<Span>& spans, int64_t span_list_cap) {
  std::vector<SpanFacts> facts;
  facts.reserve(spans.size());
  for (const Span& span : spans) facts.push_back(ComputeSpanFacts(span));
  SetCountedTokens(spans, facts);
  return BuildGenAIFlowNodesFromFacts(spans, facts, span_list_cap);
}

}  // namespace kelvra::genai
