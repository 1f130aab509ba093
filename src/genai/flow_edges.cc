/*
 * Turns flow nodes into parent-to-child edges, emitting each (source, target) pair once, in node
 * order. A first pass records every node id and maps each folded span id to the node that absorbed
 * it, so an id naming a folded span resolves to its group. Each node then takes its resolved span
 * links as predecessors. It falls back to its parent flow span only when no link resolves. Empty
 * ids and self-edges are dropped.
 */
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "genai/flow_nodes.h"

namespace kelvra::genai {

std::vector<GenAIFlowEdge> BuildGenAIFlowEdges(const std::vector<GenAIFlowNode>& nodes) {
  std::unordered_set<std::string_view> selected;
  std::unordered_map<std::string_view, std::string_view> member_of;
  for (const GenAIFlowNode& node : nodes) {
    selected.insert(node.node_id);
    // A later node wins for an id listed twice.
    for (const std::string& id : node.folded_span_ids) member_of[id] = node.node_id;
  }
  const auto resolve = [&](std::string_view id) -> std::string_view {
    if (selected.contains(id)) return id;
    const auto it = member_of.find(id);
    return it == member_of.end() ? std::string_view() : it->second;
  };

  std::vector<GenAIFlowEdge> edges;
  // Holds views into nodes; each edge copies them into strings, so nothing returned refers back to
  // nodes.
  std::set<std::pair<std::string_view, std::string_view>> added;
  for (const GenAIFlowNode& node : nodes) {
    std::vector<std::string_view> predecessors;
    const auto add = [&](std::string_view id) {
      if (id.empty() || id == node.node_id) return;
      for (std::string_view p : predecessors) {
        if (p == id) return;
      }
      predecessors.push_back(id);
    };
    // Span links override the step tree.
    for (const std::string& link : node.link_span_ids) add(resolve(link));
    if (predecessors.empty() && !node.parent_flow_span_id.empty()) add(resolve(node.parent_flow_span_id));
    for (std::string_view source : predecessors) {
      if (added.emplace(source, node.node_id).second) {
        edges.push_back(GenAIFlowEdge{std::string(source), node.node_id});
      }
    }
  }
  return edges;
}

}  // namespace kelvra::genai
