// Folding of the flow-node list: model/tool cycles into loop nodes, then
// long runs of identical leaf calls into group nodes. Only leaf nodes (no
// child flow nodes) of kind "llm" or "tool" are ever folded.

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>

#include "base/strings.h"
#include "genai/flow_nodes.h"

namespace kelvra::genai {
namespace {

// Cycle patterns are 2 to this many nodes long; BestGenAIFlowCycleMatch tries each length from 2
// up to this bound.
constexpr size_t kMaxCyclePatternLength = 4;
// A bucket of identical calls is folded when it holds more than this many.
constexpr size_t kMaxUngroupedRepeats = 8;

using NodeIdSet = std::unordered_set<std::string>;

// Ids of the nodes that are some node's parent flow node.
NodeIdSet NodesWithChildFlowNodes(const std::vector<GenAIFlowNode>& nodes) {
  // Empty parent ids are skipped, so top-level nodes add nothing. The result holds span ids of
  // parents, and IsFoldableLeaf compares them against node_id.
  NodeIdSet ids;
  for (const GenAIFlowNode& node : nodes) {
    if (!node.parent_flow_span_id.empty()) ids.insert(node.parent_flow_span_id);
  }
  return ids;
}

// Loop nodes built by the cycle pass have kind loop, so the second pass never folds them again.
bool IsFoldableLeaf(const GenAIFlowNode& node, const NodeIdSet& parents) {
  return (node.kind == kKindLLM || node.kind == kKindTool) && !parents.contains(node.node_id);
}

// Puts the separator only between parts, so an empty list gives an empty string; for example,
// {"a","b"} joined with "+" gives "a+b".
std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

// Fields are separated by a single NUL character, so ("a","bc") and ("ab","c") give different
// signatures as long as no field holds a NUL. Model names are joined by "," inside the last field.
// Ids, timings and usage are not part of the signature.
std::string GenAIFlowCycleNodeSignature(const GenAIFlowNode& node) {
  return Join({node.kind, node.operation, node.name, Join(node.model_names, ",")}, std::string_view("\0", 1));
}

// Prefixing the parent id puts identical calls under different parents into different buckets.
std::string GenAIFlowGroupKey(const GenAIFlowNode& node) {
  return node.parent_flow_span_id + std::string(1, '\0') + GenAIFlowCycleNodeSignature(node);
}

// Keeps the order in which ids are first seen and drops empty ids; `seen` must persist across
// calls to dedupe the whole output.
void AppendUnique(std::vector<std::string>& out, NodeIdSet& seen, const std::string& id) {
  if (!id.empty() && seen.insert(id).second) out.push_back(id);
}

// Keeps the first occurrence of each non-empty id, in order. The string_views point into the
// elements of `ids`, which stays unchanged for the whole call.
std::vector<std::string> Deduplicated(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  out.reserve(ids.size());
  std::unordered_set<std::string_view> seen;
  seen.reserve(ids.size());
  for (const std::string& id : ids) {
    if (!id.empty() && seen.insert(id).second) out.push_back(id);
  }
  return out;
}

// Duplicates are kept; callers pass the result through Deduplicated where they need distinct ids.
void Concat(std::vector<std::string>& out, const std::vector<std::string>& more) {
  out.insert(out.end(), more.begin(), more.end());
}

// The first `cap` ids (all of them when the cap is 0 or less).
std::vector<std::string> Capped(std::vector<std::string> ids, int64_t cap) {
  // With cap 3 and five ids, the first three are kept; with cap 0 or a negative cap, all five are
  // kept.
  if (cap > 0 && ids.size() > static_cast<size_t>(cap)) ids.resize(static_cast<size_t>(cap));
  return ids;
}

// How many ids a node counted but could not list under the cap.
int64_t Unlisted(int64_t count, const std::vector<std::string>& listed) {
  // For example, a node that counted 7 risk spans but listed 5 has 2 unlisted.
  return count - static_cast<int64_t>(listed.size());
}

// Links of the members that point outside the folded set, each once.
std::vector<std::string> ExternalLinks(const std::vector<const GenAIFlowNode*>& members) {
  // Members' own span ids are excluded, so a link from one folded call to another folded call in
  // the same set disappears.
  NodeIdSet member_ids;
  for (const GenAIFlowNode* m : members) member_ids.insert(m->span_id);
  std::vector<std::string> links;
  NodeIdSet seen;
  for (const GenAIFlowNode* m : members) {
    for (const std::string& id : m->link_span_ids) {
      if (!member_ids.contains(id)) AppendUnique(links, seen, id);
    }
  }
  return links;
}

// Gives kError if any member has kError and kOk in every other case, including members whose
// status was neither.
records::SpanStatusCode GroupStatus(const std::vector<const GenAIFlowNode*>& members) {
  const bool any_error = std::any_of(members.begin(), members.end(), [](const GenAIFlowNode* m) {
    return m->status_code == records::SpanStatusCode::kError;
  });
  return any_error ? records::SpanStatusCode::kError : records::SpanStatusCode::kOk;
}

// ---- cycles ----

class CycleFinder {
 public:
  // Holds references to the node list and the parent set, so both must outlive the finder.
  // Signatures are computed once per index so that repeated block comparisons only compare
  // strings.
  CycleFinder(const std::vector<GenAIFlowNode>& nodes, const NodeIdSet& parents) : nodes_(nodes), parents_(parents) {
    signatures_.reserve(nodes.size());
    for (const GenAIFlowNode& node : nodes) signatures_.push_back(GenAIFlowCycleNodeSignature(node));
  }

  // length is the pattern size, iterations the number of back-to-back repeats, and covered =
  // length * iterations nodes.
  struct Match {
    size_t length = 0;
    size_t iterations = 0;
    size_t covered = 0;
  };

  // The cycle from `start` that covers the most nodes; on a tie the shorter
  // pattern, found first, stays.
  std::optional<Match> BestGenAIFlowCycleMatch(size_t start) const {
    std::optional<Match> best;
    // start is always below nodes_.size(), so the subtraction cannot wrap. A pattern never reaches
    // past the end of the list.
    for (size_t length = 2; length <= kMaxCyclePatternLength && length <= nodes_.size() - start; ++length) {
      if (!IsGenAIFlowCyclePattern(start, length)) continue;
      // k starts at 1 because the first block has already been checked; each loop step tests
      // whether block k+1 repeats it.
      size_t k = 1;
      while (MatchesGenAIFlowCyclePattern(start, length, k + 1)) ++k;
      // A single occurrence is not a cycle. Because the comparison is strict, a tie keeps the
      // shorter pattern: with 8 alternating llm/tool nodes, length 2 covers 2*4=8 and length 4
      // covers 4*2=8, so length 2 stays.
      if (k >= 2 && (!best || length * k > best->covered)) best = Match{length, k, length * k};
    }
    return best;
  }

 private:
  bool InCycle(size_t i, size_t start) const {
    // Every node in a cycle must be a foldable leaf under the same parent as the start node, so a
    // cycle never crosses parent boundaries.
    return IsFoldableLeaf(nodes_[i], parents_) && nodes_[i].parent_flow_span_id == nodes_[start].parent_flow_span_id;
  }

  // The first block must contain at least one llm and at least one tool node; for example, llm,llm
  // is rejected.
  bool IsGenAIFlowCyclePattern(size_t start, size_t length) const {
    if (start + length > nodes_.size()) return false;
    bool llm = false;
    bool tool = false;
    for (size_t i = start; i < start + length; ++i) {
      if (!InCycle(i, start)) return false;
      llm = llm || nodes_[i].kind == kKindLLM;
      tool = tool || nodes_[i].kind == kKindTool;
    }
    return llm && tool;
  }

  // Whether the k-th block of `length` nodes repeats the first block.
  bool MatchesGenAIFlowCyclePattern(size_t start, size_t length, size_t k) const {
    // Index of the k-th block's first node; for start 10, length 3 and k 2, the block starts at
    // 13.
    const size_t first = start + length * (k - 1);
    if (first + length > nodes_.size()) return false;
    for (size_t offset = 0; offset < length; ++offset) {
      const size_t i = first + offset;
      // Each node is compared with the node at the same offset in the first block, by signature
      // only.
      if (!InCycle(i, start) || signatures_[i] != signatures_[start + offset]) return false;
    }
    return true;
  }

  const std::vector<GenAIFlowNode>& nodes_;
  const NodeIdSet& parents_;
  std::vector<std::string> signatures_;
};

GenAIFlowNode NewGroupedGenAIFlowCycleNode(const std::vector<const GenAIFlowNode*>& members, size_t length,
                                           size_t iterations, int64_t cap) {
  // members must be non-empty and hold length * iterations nodes, laid out block by block. The
  // pattern name comes from the first block, so names "plan","search" with 3 iterations give "plan
  // + search loop x3".
  const GenAIFlowNode& first = *members.front();
  std::vector<std::string> pattern_names;
  for (size_t i = 0; i < length; ++i) pattern_names.push_back(members[i]->name);
  const std::string pattern_name = Join(pattern_names, " + ");  // genAIFlowCyclePatternName

  GenAIFlowNode loop;
  // Two loops with the same pattern under the same parent get the same id here;
  // MakeGroupedNodeIDsUnique separates them later.
  loop.node_id = GenAIFlowGroupId({first.parent_flow_span_id, kKindLoop, pattern_name});
  loop.span_id = loop.node_id;
  loop.name = StrFormat("%s loop x%zu", pattern_name.c_str(), iterations);
  loop.kind = kKindLoop;
  loop.operation = "loop";
  loop.grouped = true;
  loop.call_count = static_cast<int64_t>(iterations);
  loop.trace_id = first.trace_id;
  loop.depth = first.depth;
  loop.parent_flow_span_id = first.parent_flow_span_id;

  NodeIdSet seen_models;
  // Model names are taken from the first block only, once each and in order.
  for (size_t i = 0; i < length; ++i) {
    for (const std::string& model : members[i]->model_names) AppendUnique(loop.model_names, seen_models, model);
  }

  std::vector<std::string> spans, llm_ids, tool_ids, security, privacy, failed;
  int64_t unlisted_security = 0;
  int64_t unlisted_privacy = 0;
  for (const GenAIFlowNode* m : members) {
    loop.token_usage += m->token_usage;
    loop.duration_ms += m->duration_ms;
    // A loop's duration_ms is the sum of its members' durations, while max_duration_ms tracks the
    // longest single member.
    loop.max_duration_ms = std::max(loop.max_duration_ms, m->duration_ms);
    spans.push_back(m->span_id);
    Concat(spans, m->descendant_span_ids);
    // Each member counts itself as one llm or tool call, then adds the calls already counted below
    // it.
    if (m->kind == kKindLLM) ++loop.descendant_llm_calls;
    if (m->kind == kKindTool) ++loop.descendant_tool_calls;
    loop.descendant_llm_calls += m->descendant_llm_calls;
    loop.descendant_tool_calls += m->descendant_tool_calls;
    Concat(security, m->descendant_security_risk_span_ids);
    Concat(privacy, m->descendant_privacy_risk_span_ids);
    unlisted_security += Unlisted(m->descendant_security_risk_count, m->descendant_security_risk_span_ids);
    unlisted_privacy += Unlisted(m->descendant_privacy_risk_count, m->descendant_privacy_risk_span_ids);
    loop.descendant_risk_count += m->descendant_risk_count;
    loop.descendant_evaluation_count += m->descendant_evaluation_count;
    loop.descendant_evaluation_failed_count += m->descendant_evaluation_failed_count;
    Concat(failed, m->descendant_evaluation_failed_span_ids);
  }
  // Member ids of each kind first, then what was below the members.
  for (const GenAIFlowNode* m : members) {
    if (m->kind == kKindLLM) llm_ids.push_back(m->span_id);
    if (m->kind == kKindTool) tool_ids.push_back(m->span_id);
  }
  for (const GenAIFlowNode* m : members) {
    Concat(llm_ids, m->descendant_llm_span_ids);
    Concat(tool_ids, m->descendant_tool_span_ids);
  }
  // descendant_token_usage equals the summed member token_usage; members' own descendant usage is
  // not added.
  loop.descendant_token_usage = loop.token_usage;
  // The average is taken per member, not per iteration: 6 members totalling 300 ms give 50.
  loop.avg_duration_ms = loop.duration_ms / static_cast<double>(members.size());
  loop.status_code = GroupStatus(members);
  // folded_span_ids keeps every distinct span; only the grouped and descendant lists are capped.
  loop.folded_span_ids = Deduplicated(spans);
  loop.grouped_span_ids = Capped(loop.folded_span_ids, cap);
  loop.descendant_span_ids = loop.grouped_span_ids;
  loop.descendant_llm_span_ids = Capped(Deduplicated(llm_ids), cap);
  loop.descendant_tool_span_ids = Capped(Deduplicated(tool_ids), cap);
  // Risk counts are the distinct listed ids plus those the members counted
  // beyond their own cap.
  security = Deduplicated(security);
  // Example: member A lists {s1,s2} and counts 3, and member B lists {s2} and counts 1. That gives
  // 2 distinct listed ids plus (1+0) unlisted, for a count of 3.
  loop.descendant_security_risk_count = static_cast<int64_t>(security.size()) + unlisted_security;
  loop.descendant_security_risk_span_ids = Capped(std::move(security), cap);
  privacy = Deduplicated(privacy);
  loop.descendant_privacy_risk_count = static_cast<int64_t>(privacy.size()) + unlisted_privacy;
  loop.descendant_privacy_risk_span_ids = Capped(std::move(privacy), cap);
  loop.descendant_evaluation_failed_span_ids = Capped(Deduplicated(failed), cap);
  loop.link_span_ids = ExternalLinks(members);
  return loop;
}

std::vector<GenAIFlowNode> GroupRepeatedGenAIFlowCycles(std::vector<GenAIFlowNode> nodes, const NodeIdSet& parents,
                                                        int64_t cap) {
  // The smallest cycle is a two-node pattern repeated twice, so fewer than 4 nodes cannot fold.
  if (nodes.size() < 4) return nodes;
  const CycleFinder finder(nodes, parents);
  std::vector<GenAIFlowNode> out;
  out.reserve(nodes.size());
  // Greedy from the left; cycles never overlap.
  for (size_t i = 0; i < nodes.size();) {
    // Entries before i have already been moved into `out`, but the finder only reads position i
    // and later, and the signatures it uses were computed in its constructor.
    const auto match = finder.BestGenAIFlowCycleMatch(i);
    if (!match) {
      out.push_back(std::move(nodes[i]));
      ++i;
      continue;
    }
    std::vector<const GenAIFlowNode*> members;
    // These pointers are used only while building the loop node, before any of these entries are
    // moved.
    for (size_t j = i; j < i + match->covered; ++j) members.push_back(&nodes[j]);
    out.push_back(NewGroupedGenAIFlowCycleNode(members, match->length, match->iterations, cap));
    // Matching is greedy: after a cycle is taken, the scan resumes past it, so a better cycle
    // overlapping its tail is never considered.
    i += match->covered;
  }
  return out;
}

// ---- repeated identical calls ----

GenAIFlowNode NewGroupedGenAIFlowNode(const std::vector<const GenAIFlowNode*>& members, int64_t cap) {
  // All members share one group key, so the first member's parent, kind, operation, name and
  // models stand for all of them.
  const GenAIFlowNode& first = *members.front();
  const size_t n = members.size();
  GenAIFlowNode group;
  // The id is built from the same fields as the bucket key, so every bucket starts with one id
  // before the uniqueness pass.
  group.node_id = GenAIFlowGroupId(
      {first.parent_flow_span_id, first.kind, first.operation, first.name, Join(first.model_names, ",")});
  group.span_id = group.node_id;
  group.name = StrFormat("%s x%zu", first.name.c_str(), n);
  group.kind = first.kind;
  group.operation = first.operation;
  group.model_names = first.model_names;
  group.trace_id = first.trace_id;
  group.depth = first.depth;
  group.parent_flow_span_id = first.parent_flow_span_id;
  group.grouped = true;
  group.call_count = static_cast<int64_t>(n);

  // Unlike a loop node, a group's duration_ms is its longest member; the sum is used only for the
  // average.
  double sum = 0;
  std::vector<std::string> security, privacy, failed;
  for (const GenAIFlowNode* m : members) {
    group.token_usage += m->token_usage;
    sum += m->duration_ms;
    group.max_duration_ms = std::max(group.max_duration_ms, m->duration_ms);
    group.folded_span_ids.push_back(m->span_id);
    Concat(security, m->descendant_security_risk_span_ids);
    Concat(privacy, m->descendant_privacy_risk_span_ids);
    // Risk counts here are summed straight from the members' counts.
    group.descendant_security_risk_count += m->descendant_security_risk_count;
    group.descendant_privacy_risk_count += m->descendant_privacy_risk_count;
    group.descendant_risk_count += m->descendant_risk_count;
    group.descendant_evaluation_count += m->descendant_evaluation_count;
    group.descendant_evaluation_failed_count += m->descendant_evaluation_failed_count;
    Concat(failed, m->descendant_evaluation_failed_span_ids);
  }
  group.descendant_token_usage = group.token_usage;
  group.duration_ms = group.max_duration_ms;
  group.avg_duration_ms = sum / static_cast<double>(n);
  group.status_code = GroupStatus(members);
  group.grouped_span_ids = Capped(group.folded_span_ids, cap);
  group.descendant_span_ids = group.grouped_span_ids;
  // Only llm and tool leaves are bucketed, so the else branch always handles tool groups.
  if (group.kind == kKindLLM) {
    group.descendant_llm_calls = static_cast<int64_t>(n);
    group.descendant_llm_span_ids = group.grouped_span_ids;
  } else {
    group.descendant_tool_calls = static_cast<int64_t>(n);
    group.descendant_tool_span_ids = group.grouped_span_ids;
  }
  group.descendant_security_risk_span_ids = Capped(std::move(security), cap);
  group.descendant_privacy_risk_span_ids = Capped(std::move(privacy), cap);
  group.descendant_evaluation_failed_span_ids = Capped(Deduplicated(failed), cap);
  group.link_span_ids = ExternalLinks(members);
  return group;
}

std::vector<GenAIFlowNode> GroupRepeatedGenAIFlowNodes(std::vector<GenAIFlowNode> nodes, const NodeIdSet& parents,
                                                       int64_t cap) {
  // A bucket needs more than kMaxUngroupedRepeats members, which a list of that size or fewer
  // cannot hold.
  if (nodes.size() <= kMaxUngroupedRepeats) return nodes;
  // Members of a bucket need not be adjacent; positions stay ascending.
  std::map<std::string, std::vector<size_t>> buckets;
  for (size_t i = 0; i < nodes.size(); ++i) {
    // Bucket keys include the parent, so identical calls under two parents never share a bucket.
    if (IsFoldableLeaf(nodes[i], parents)) buckets[GenAIFlowGroupKey(nodes[i])].push_back(i);
  }
  // Per position: the group that replaces it, or a removed member.
  std::vector<std::optional<GenAIFlowNode>> replacement(nodes.size());
  std::vector<bool> removed(nodes.size(), false);
  bool any = false;
  for (const auto& [key, positions] : buckets) {
    if (positions.size() <= kMaxUngroupedRepeats) continue;
    any = true;
    std::vector<const GenAIFlowNode*> members;
    for (size_t p : positions) members.push_back(&nodes[p]);
    replacement[positions.front()] = NewGroupedGenAIFlowNode(members, cap);
    for (size_t j = 1; j < positions.size(); ++j) removed[positions[j]] = true;
  }
  // When no bucket qualifies, the input list is returned unchanged.
  if (!any) return nodes;
  std::vector<GenAIFlowNode> out;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (removed[i]) continue;
    // All groups were built before this loop, so moving nodes out of the list no longer affects
    // any member pointer.
    out.push_back(replacement[i] ? std::move(*replacement[i]) : std::move(nodes[i]));
  }
  return out;
}

// One part of a group id: trimmed, NUL, ":" and " " replaced by "_", and
// "_" when empty.
std::string GroupIdPart(std::string_view raw) {
  // For example, " a:b " becomes "a_b", and an empty or all-space input becomes "_".
  std::string part(TrimSpace(raw));
  for (char& c : part) {
    if (c == '\0' || c == ':' || c == ' ') c = '_';
  }
  return part.empty() ? "_" : part;
}

// Group ids repeat for two loops of one pattern under one parent, and for
// names that differ only in what the escaping folds ("a b", "a_b"). The
// first node keeps its id; a later one gets its first member's span id as
// one more part, so ids stay stable and are unique.
void MakeGroupedNodeIDsUnique(std::vector<GenAIFlowNode>& nodes) {
  // Ungrouped ids are claimed before any grouped node is handled, so a grouped node can never take
  // an id that a plain node already holds, wherever it sits in the list.
  std::unordered_set<std::string> taken;
  for (const GenAIFlowNode& node : nodes) {
    if (!node.grouped) taken.insert(node.node_id);
  }
  for (GenAIFlowNode& node : nodes) {
    if (!node.grouped) continue;
    // The suffix is built from the first folded span and escaped like any other id part; a node
    // with no folded spans gets an empty suffix.
    const std::string suffix = node.folded_span_ids.empty() ? "" : ":" + GroupIdPart(node.folded_span_ids.front());
    node.node_id = ClaimFlowNodeId(node.node_id, suffix, taken);
    // span_id is kept equal to node_id, as it was when the grouped node was created.
    node.span_id = node.node_id;
  }
}

}  // namespace

std::string GenAIFlowGroupId(const std::vector<std::string>& parts) {
  // Each part is escaped and added after a ":"; for example, {"p1","loop","plan + search"} gives
  // "group:p1:loop:plan_+_search".
  std::string id = "group";
  for (const std::string& raw : parts) id.append(":").append(GroupIdPart(raw));
  return id;
}

std::vector<GenAIFlowNode> GroupGenAIFlowNodes(std::vector<GenAIFlowNode> nodes, int64_t span_list_cap) {
  // Cycles are folded first, so the identical-call pass only sees calls that were left outside
  // loops.
  const NodeIdSet first_parents = NodesWithChildFlowNodes(nodes);
  nodes = GroupRepeatedGenAIFlowCycles(std::move(nodes), first_parents, span_list_cap);
  // The parent set is recomputed from the list as it stands after cycle folding.
  const NodeIdSet parents = NodesWithChildFlowNodes(nodes);
  nodes = GroupRepeatedGenAIFlowNodes(std::move(nodes), parents, span_list_cap);
  // This runs after both passes, because both create grouped nodes whose ids may collide.
  MakeGroupedNodeIDsUnique(nodes);
  return nodes;
}

}  // namespace kelvra::genai
