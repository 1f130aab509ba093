// Token totals of a trace count aggregate usage once.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "genai/test_spans.h"
#include "genai/trace_summary.h"

namespace kelvra::genai {
namespace {

using testing::Attrs;
using testing::MakeSpan;

// A GenAI span (chat, agent or evaluation) with the given usage; 0 leaves a count out.
records::Span WithUsage(std::string id, std::string parent, const char* operation, int input, int output) {
  json::Object attrs;
  // An "evaluate" span gets only an evaluation label and no operation name, which makes it
  // evaluation-only: its usage counts, but it never makes its parent an aggregate.
  if (std::string(operation) == "evaluate") {
    attrs.Set("gen_ai.evaluation.score.label", "pass");
  } else {
    attrs.Set("gen_ai.operation.name", operation);
  }
  // A zero count is left out rather than written as 0, so a span given 0 and 0 carries no usage
  // and marks no ancestor.
  if (input) attrs.Set("gen_ai.usage.input_tokens", input);
  if (output) attrs.Set("gen_ai.usage.output_tokens", output);
  return MakeSpan(std::move(id), std::move(parent), operation, json::MakeAttributes(std::move(attrs)));
}

// Carries no GenAI attributes, so it is not a GenAI span; the ancestor walk still passes through
// it to the spans above.
records::Span Plain(std::string id, std::string parent) { return MakeSpan(std::move(id), std::move(parent), "work"); }

struct Case {
  const char* name;
  std::vector<records::Span> spans;
  GenAITokenUsage want;
};

TEST(TokenTotalsTest, AggregatesCountOnce) {
  // Each wanted total is input plus output here. In the first case ag has usage below it and
  // counts zero, leaving m1 and m2: 60+50=110 input, 10+20=30 output, 140 total. In the cycle case
  // the walk from a marks b and then a, then stops at b already marked; the walk from b stops at
  // once, so both count zero.
  const Case cases[] = {
      {"agent aggregate over its model calls counts the calls only",
       {WithUsage("ag", "", "invoke_agent", 110, 30), WithUsage("m1", "ag", "chat", 60, 10),
        WithUsage("m2", "ag", "chat", 50, 20)},
       {110, 30, 140}},
      {"a plain span between aggregate and calls hides nothing",
       {WithUsage("ag", "", "invoke_agent", 110, 30), Plain("h", "ag"), WithUsage("m1", "h", "chat", 110, 30)},
       {110, 30, 140}},
      {"nested aggregates: workflow and agent both over one call",
       {WithUsage("wf", "", "invoke_workflow", 40, 4), WithUsage("ag", "wf", "invoke_agent", 40, 4),
        WithUsage("m1", "ag", "chat", 40, 4)},
       {40, 4, 44}},
      {"an agent without usage below keeps its own",
       {WithUsage("ag", "", "invoke_agent", 70, 7), WithUsage("t", "ag", "execute_tool", 0, 0)},
       {70, 7, 77}},
      {"sibling agents: only the one with usage below is an aggregate",
       {Plain("root", ""), WithUsage("a1", "root", "invoke_agent", 10, 1), WithUsage("m1", "a1", "chat", 10, 1),
        WithUsage("a2", "root", "invoke_agent", 5, 5)},
       {15, 6, 21}},
      {"an evaluation below a call does not hide the call's usage",
       {WithUsage("m1", "", "chat", 10, 5), WithUsage("e", "m1", "evaluate", 3, 0)},
       {13, 5, 18}},
      {"a parent cycle ends the walk",
       {WithUsage("a", "b", "chat", 1, 0), WithUsage("b", "a", "chat", 2, 0)},
       {0, 0, 0}},
  };
  for (const Case& c : cases) {
    // A cap of 0 leaves the descendant span-id lists uncapped.
    const auto summary = BuildGenAITraceSummary(c.spans, 0);
    ASSERT_TRUE(summary) << c.name;
    EXPECT_EQ(summary->tokens, c.want) << c.name;
  }
}

// The same three-level chain as the nested-aggregates case, checked on the flow nodes rather than
// the trace total.
TEST(TokenTotalsTest, FlowNodeDescendantsCountAggregatesOnce) {
  const auto summary =
      BuildGenAITraceSummary({WithUsage("wf", "", "invoke_workflow", 40, 4),
                              WithUsage("ag", "wf", "invoke_agent", 40, 4), WithUsage("m1", "ag", "chat", 40, 4)},
                             0);
  ASSERT_TRUE(summary && summary->flow_nodes);
  for (const GenAIFlowNode& node : *summary->flow_nodes) {
    // Own usage stays as recorded; only what is added up changes.
    EXPECT_EQ(node.token_usage, (GenAITokenUsage{40, 4, 44})) << node.span_id;
    // m1 has no flow-node descendants, so its descendant usage is not checked; wf and ag each see
    // only m1's 40/4/44, not the aggregates' usage as well.
    if (node.span_id != "m1") {
      EXPECT_EQ(node.descendant_token_usage, (GenAITokenUsage{40, 4, 44})) << node.span_id;
    }
  }
}

}  // namespace
}  // namespace kelvra::genai
