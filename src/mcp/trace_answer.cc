#include "mcp/trace_answer.h"

#include <algorithm>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "genai/json.h"
#include "query/json.h"
#include "records/records_json.h"

namespace kelvra::mcp {
namespace {

// Where the answer lists spans (answer, "spans") and flow nodes and edges
// (answer, "genAI", "flowNodes" or "flowEdges").
constexpr size_t kSpanDepth = 2;
constexpr size_t kFlowDepth = 3;

// Bytes one list element takes in the indented answer at `depth`: its text,
// every line of it indented deeper, and the comma and line break before it.
template <typename T>
size_t IndentedSize(const T& value, size_t depth) {
  std::string text;
  json::Writer w(text, /*indent=*/true);
  WriteJson(w, value);  // found beside T
  const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  return text.size() + lines * 2 * depth + 2;
}

// The first `n` entries of each span-id list of a flow node.
genai::GenAIFlowNode TrimmedNode(const genai::GenAIFlowNode& node, size_t n) {
  genai::GenAIFlowNode out = node;
  for (std::vector<std::string>* list :
       {&out.grouped_span_ids, &out.descendant_span_ids, &out.descendant_llm_span_ids, &out.descendant_tool_span_ids,
        &out.descendant_security_risk_span_ids, &out.descendant_privacy_risk_span_ids,
        &out.descendant_evaluation_failed_span_ids}) {
    if (list->size() > n) list->resize(n);
  }
  out.folded_span_ids.clear();
  out.link_span_ids.clear();
  return out;
}

// Whether the whole detail stays within `budget` bytes; stops measuring as
// soon as it does not.
bool FitsWhole(const query::TraceDetail& detail, size_t budget) {
  size_t used = 512;  // the trace's own fields and the summary's
  for (const records::Span& span : detail.spans) {
    used += IndentedSize(span, kSpanDepth);
    if (used > budget) return false;
  }
  if (detail.genai && detail.genai->flow_nodes) {
    for (const genai::GenAIFlowNode& node : *detail.genai->flow_nodes) {
      used += IndentedSize(node, kFlowDepth);
      if (used > budget) return false;
    }
    for (const genai::GenAIFlowEdge& edge : detail.genai->flow_edges) {
      used += IndentedSize(edge, kFlowDepth);
      if (used > budget) return false;
    }
  }
  return true;
}

struct Cut {
  query::TraceDetail detail;  // what is listed
  size_t spans_omitted = 0;
  size_t nodes_listed = 0;
  size_t nodes_omitted = 0;
  size_t edges_omitted = 0;
};

// The flow nodes in their order while they fit in `budget`, their lists
// trimmed, with the edges between them. Returns the bytes used.
size_t CutSummary(const genai::GenAITraceSummary& full, size_t budget, size_t ids_per_list, Cut& cut) {
  auto summary = std::make_shared<genai::GenAITraceSummary>();
  summary->is_genai = full.is_genai;
  summary->tokens = full.tokens;
  summary->tool_calls = full.tool_calls;
  summary->llm_calls = full.llm_calls;
  summary->model_names = full.model_names;
  size_t used = 0;
  if (full.flow_nodes) {
    std::vector<genai::GenAIFlowNode>& kept = summary->flow_nodes.emplace();
    std::unordered_set<std::string> kept_ids;
    for (const genai::GenAIFlowNode& node : *full.flow_nodes) {
      genai::GenAIFlowNode trimmed = TrimmedNode(node, ids_per_list);
      const size_t size = IndentedSize(trimmed, kFlowDepth);
      if (used + size > budget) break;
      used += size;
      kept_ids.insert(trimmed.node_id);
      kept.push_back(std::move(trimmed));
    }
    for (const genai::GenAIFlowEdge& edge : full.flow_edges) {
      if (kept_ids.contains(edge.source) && kept_ids.contains(edge.target)) {
        summary->flow_edges.push_back(edge);
        used += IndentedSize(edge, kFlowDepth);
      }
    }
    cut.nodes_listed = kept.size();
    cut.nodes_omitted = full.flow_nodes->size() - kept.size();
    cut.edges_omitted = full.flow_edges.size() - summary->flow_edges.size();
  }
  cut.detail.genai = std::move(summary);
  return used;
}

// The spans that start first while they fit in `budget`, listed in the
// detail's own order.
void CutSpans(const std::vector<records::Span>& spans, size_t budget, Cut& cut) {
  std::vector<size_t> by_start(spans.size());
  std::iota(by_start.begin(), by_start.end(), size_t{0});
  std::stable_sort(by_start.begin(), by_start.end(),
                   [&spans](size_t a, size_t b) { return spans[a].start_time < spans[b].start_time; });
  std::vector<size_t> kept;
  size_t used = 0;
  for (size_t index : by_start) {
    const size_t size = IndentedSize(spans[index], kSpanDepth);
    if (used + size > budget) break;
    used += size;
    kept.push_back(index);
  }
  std::sort(kept.begin(), kept.end());
  for (size_t index : kept) cut.detail.spans.push_back(spans[index]);
  cut.spans_omitted = spans.size() - kept.size();
}

std::string OmittedNote(const query::TraceDetail& full, const Cut& cut, size_t ids_per_list) {
  std::string note = StrFormat(
      "The trace is too large to answer whole: %zu of its %zu spans are listed (those that "
      "start first)",
      cut.detail.spans.size(), full.spans.size());
  if (full.genai && full.genai->flow_nodes) {
    note += StrFormat(
        ", and %zu of its %zu GenAI flow nodes (depth first) with the edges between them; each span-id "
        "list of a flow node shows at most %zu ids, while its counts cover all",
        cut.nodes_listed, full.genai->flow_nodes->size(), ids_per_list);
  }
  note += ". The Telemetry Explorer shows the whole trace.";
  return note;
}

}  // namespace

ToolResult TraceDetailAnswer(const query::TraceDetail& detail, const TraceAnswerLimits& limits) {
  if (FitsWhole(detail, limits.max_bytes)) {
    return JsonToolResult([&](json::Writer& out) { WriteJson(out, detail); });
  }
  Cut cut;
  cut.detail.trace_id = detail.trace_id;
  cut.detail.root_span_name = detail.root_span_name;
  cut.detail.service_name = detail.service_name;
  cut.detail.span_count = detail.span_count;
  cut.detail.duration_ms = detail.duration_ms;
  cut.detail.status = detail.status;
  // Room for the trace's own fields and the note; the flow graph may take
  // half of the rest, and the spans what it leaves.
  const size_t room = limits.max_bytes > 2048 ? limits.max_bytes - 2048 : 0;
  size_t spans_wanted = 0;
  for (const records::Span& span : detail.spans) {
    spans_wanted += IndentedSize(span, kSpanDepth);
    if (spans_wanted >= room / 2) break;
  }
  size_t summary_bytes = 0;
  if (detail.genai) {
    summary_bytes = CutSummary(*detail.genai, room - std::min(spans_wanted, room / 2), limits.flow_node_ids, cut);
  }
  CutSpans(detail.spans, room - summary_bytes, cut);

  return JsonToolResult([&](json::Writer& out) {
    out.BeginObject();
    query::WriteMembers(out, cut.detail);
    out.Key("omitted");
    out.BeginObject();
    out.Field("spans", static_cast<uint64_t>(cut.spans_omitted));
    if (detail.genai && detail.genai->flow_nodes) {
      out.Field("flowNodes", static_cast<uint64_t>(cut.nodes_omitted));
      out.Field("flowEdges", static_cast<uint64_t>(cut.edges_omitted));
      out.Field("flowNodeSpanIdsListed", static_cast<uint64_t>(limits.flow_node_ids));
    }
    out.Field("note", OmittedNote(detail, cut, limits.flow_node_ids));
    out.EndObject();
    out.EndObject();
  });
}

}  // namespace kelvra::mcp
