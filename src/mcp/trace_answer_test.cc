/*
 * Tests TraceDetailAnswer on traces built by storing a chain of alternating agent and model-call
 * spans and reading them back through query::Trace. A six-span trace must come back byte for byte
 * as the indented JSON of the whole detail. Larger traces, under the default limits and under
 * tighter ones, must stay within max_bytes yet fill at least half of it, parse as JSON, and carry
 * an "omitted" object whose counts plus the listed counts give the trace length. The checks also
 * cover which spans and nodes are kept, the trimming of span-id lists, counts that still cover the
 * whole trace, and edges that join only listed nodes.
 */
#include "mcp/trace_answer.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "genai/test_spans.h"
#include "json/parse.h"
#include "query/json.h"
#include "query/traces.h"
#include "store/store.h"

namespace kelvra::mcp {
namespace {

using genai::testing::AgentSpan;
using genai::testing::ModelCall;

// An agent run `length` spans deep: agent, model call, agent, model call...
// each the child of the one before, stored and read back as a detail.
query::TraceDetail ChainDetail(int length) {
  std::vector<records::Span> spans;
  for (int i = 0; i < length; ++i) {
    const std::string id = "s" + std::to_string(i);
    // Span i's parent is span i-1, so s0, with an empty parent, is the one root and the chain is
    // length levels deep.
    const std::string parent = i == 0 ? "" : "s" + std::to_string(i - 1);
    // Even indices are agent spans and odd ones model calls, so a chain of length n holds n/2
    // model calls (3000 gives 1500), the figure the descendantLlmCalls check expects.
    spans.push_back(i % 2 == 0 ? AgentSpan(id, parent, i) : ModelCall(id, parent, i));
  }
  // Arrival order is not start order: children end, and arrive, first.
  std::reverse(spans.begin(), spans.end());
  store::Store store(static_cast<size_t>(length), std::chrono::seconds(0));
  store.AddSpansForConnection("", std::move(spans));
  // The result is dereferenced unchecked, so the stored spans must belong to trace "t1".
  return *query::Trace(store, "t1", 12);
}

// Six spans stay well under the default 64 KiB, so the answer takes the whole-detail path and has
// no "omitted" object.
TEST(TraceAnswerTest, ASmallTraceIsAnsweredWhole) {
  const query::TraceDetail detail = ChainDetail(6);
  const ToolResult answer = TraceDetailAnswer(detail);
  EXPECT_FALSE(answer.is_error);
  std::string whole;
  json::Writer w(whole, /*indent=*/true);
  WriteJson(w, detail);
  EXPECT_EQ(answer.text, whole);
}

TEST(TraceAnswerTest, ALargeTraceKeepsToItsSizeAndSaysWhatIsLeftOut) {
  struct Case {
    int length;
    TraceAnswerLimits limits;
  };
  // The second case squeezes 3000 spans into 16 KiB with two ids per list; the third fits a
  // shorter chain into 32 KiB.
  const Case cases[] = {
      {3000, {}},
      {3000, {.max_bytes = 16u << 10, .flow_node_ids = 2}},
      {400, {.max_bytes = 32u << 10, .flow_node_ids = 5}},
  };
  std::map<int, query::TraceDetail> details;
  for (const Case& c : cases) {
    // Both 3000-span cases share one detail, so the chain is stored and read back only once.
    if (!details.contains(c.length)) details.emplace(c.length, ChainDetail(c.length));
    const query::TraceDetail& detail = details.at(c.length);
    const ToolResult answer = TraceDetailAnswer(detail, c.limits);
    const std::string label = std::to_string(c.length) + "/" + std::to_string(c.limits.max_bytes);
    EXPECT_FALSE(answer.is_error) << label;
    EXPECT_LE(answer.text.size(), c.limits.max_bytes) << label;
    // The lower bound checks that the split of room between flow graph and spans leaves no more
    // than half the budget unused.
    EXPECT_GE(answer.text.size(), c.limits.max_bytes / 2) << label;

    StatusOr<json::Value> parsed = json::ParseJson(answer.text);
    ASSERT_TRUE(parsed.ok()) << label;
    // spanCount stays the full length because the cut copies span_count from the whole detail.
    EXPECT_EQ(parsed->Get("spanCount")->AsInt(), c.length) << label;
    const json::Array& spans = parsed->Get("spans")->AsArray();
    const json::Array& nodes = parsed->Get("genAI")->Get("flowNodes")->AsArray();
    const json::Value* omitted = parsed->Get("omitted");
    ASSERT_NE(omitted, nullptr) << label;
    EXPECT_GT(spans.size(), 0u) << label;
    EXPECT_GT(nodes.size(), 0u) << label;
    EXPECT_EQ(omitted->Get("spans")->AsInt() + static_cast<int64_t>(spans.size()), c.length) << label;
    // Each span of this chain is its own flow node, so listed plus omitted nodes equals the
    // length.
    EXPECT_EQ(omitted->Get("flowNodes")->AsInt() + static_cast<int64_t>(nodes.size()), c.length) << label;
    EXPECT_NE(omitted->Get("note")->AsString().find(std::to_string(c.length) + " spans"), std::string::npos);

    // The spans that start first, the nodes from the top of the tree down.
    std::set<std::string> span_ids;
    // Ids go into a set because the kept spans come back in the detail's own order, which is not
    // start order here.
    for (const json::Value& span : spans) span_ids.insert(span.Get("spanId")->AsString());
    for (size_t i = 0; i < spans.size(); ++i) EXPECT_TRUE(span_ids.contains("s" + std::to_string(i))) << label << i;
    std::set<std::string> node_ids;
    for (size_t i = 0; i < nodes.size(); ++i) {
      // In a chain, depth-first order from the root is s0, s1, s2..., so the i-th listed node must
      // be si.
      EXPECT_EQ(nodes[i].Get("nodeId")->AsString(), "s" + std::to_string(i)) << label;
      EXPECT_LE(nodes[i].Get("descendantSpanIds")->AsArray().size(), c.limits.flow_node_ids) << label;
      node_ids.insert(nodes[i].Get("nodeId")->AsString());
    }
    // Counts still cover the whole trace.
    EXPECT_EQ(nodes[0].Get("descendantLlmCalls")->AsInt(), c.length / 2) << label;
    // An edge is listed only when both its ends are listed nodes.
    for (const json::Value& edge : parsed->Get("genAI")->Get("flowEdges")->AsArray()) {
      EXPECT_TRUE(node_ids.contains(edge.Get("source")->AsString())) << label;
      EXPECT_TRUE(node_ids.contains(edge.Get("target")->AsString())) << label;
    }
  }
}

}  // namespace
}  // namespace kelvra::mcp
