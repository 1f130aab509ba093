// The flow graph: the walk and its aggregates, cycle and repeat folding,
// group ids, edges, and the span-list cap.

#include <gtest/gtest.h>

#include <algorithm>

#include "genai/flow_nodes.h"
#include "genai/json.h"
#include "genai/test_spans.h"

namespace kelvra::genai {
namespace {

using testing::AgentSpan;
using testing::Attrs;
using testing::MakeSpan;
using testing::ModelCall;
using testing::ToolCall;
using Strings = std::vector<std::string>;

// When BuildGenAIFlowNodes yields nothing, this returns an empty list. The default cap of 1000
// equals the environment default checked in CapFromEnvironment.
std::vector<GenAIFlowNode> Nodes(const std::vector<records::Span>& spans, int64_t cap = 1000) {
  auto nodes = BuildGenAIFlowNodes(spans, cap);
  return nodes ? *nodes : std::vector<GenAIFlowNode>{};
}

Strings Names(const std::vector<GenAIFlowNode>& nodes) {
  Strings names;
  for (const auto& n : nodes) names.push_back(n.name);
  return names;
}

// An agent whose children alternate model and tool calls, `models` model calls in all.
std::vector<records::Span> AlternatingAgent(int models) {
  // For 3 models, the children are m0, t0, m1, t1, m2 with values 10, 20, 30, 40, 50, so there is
  // one tool fewer than models.
  std::vector<records::Span> spans = {AgentSpan("ag")};
  for (int i = 0; i < models; ++i) {
    spans.push_back(ModelCall("m" + std::to_string(i), "ag", 10 * (2 * i + 1)));
    if (i + 1 < models) spans.push_back(ToolCall("t" + std::to_string(i), "ag", 10 * (2 * i + 2)));
  }
  return spans;
}

TEST(FlowNodesTest, WalkAggregatesAndTransparentSpans) {
  // agent -> http (not GenAI) -> model; the model has a risky evaluated child.
  records::Span agent = AgentSpan("ag");
  records::Span http = MakeSpan("h", "ag", "POST /v1/chat", nullptr, 1);
  records::Span model = ModelCall("m", "h", 2);
  model.attributes = Attrs({{"gen_ai.operation.name", "chat"},
                            {"gen_ai.request.model", "gpt-4o"},
                            {"gen_ai.usage.input_tokens", 10},
                            {"gen_ai.usage.output_tokens", 5},
                            {"gen_ai.security.injection", true}});
  records::Span judge = MakeSpan(
      "e", "m", "evaluate",
      Attrs({{"gen_ai.evaluation.passed", false}, {"gen_ai.privacy.pii", "email"}, {"gen_ai.usage.input_tokens", 3}}),
      3);
  records::Span orphan = ToolCall("o", "missing-parent", 4);

  // The input order is scrambled, yet the result still starts with the agent and ends with the
  // orphan tool.
  const auto nodes = Nodes({orphan, judge, model, http, agent});
  ASSERT_EQ(Names(nodes), (Strings{"planner", "chat gpt-4o", "search"}));
  const GenAIFlowNode& a = nodes[0];
  EXPECT_EQ(a.depth, 0);
  EXPECT_EQ(a.parent_flow_span_id, "");
  // The non-GenAI http span is listed among the descendants although it is no node. The agent's
  // 13/5/18 tokens are the model's 10/5/15 plus the judge's 3.
  EXPECT_EQ(a.descendant_span_ids, (Strings{"h", "m", "e"}));
  EXPECT_EQ(a.descendant_llm_calls, 1);
  EXPECT_EQ(a.descendant_llm_span_ids, (Strings{"m"}));
  // The evaluation-only span adds its tokens but is no call.
  EXPECT_EQ(a.descendant_token_usage, (GenAITokenUsage{13, 5, 18}));
  // One security risk from the model and one privacy risk from the judge make the total of 2.
  EXPECT_EQ(a.descendant_security_risk_count, 1);
  EXPECT_EQ(a.descendant_privacy_risk_span_ids, (Strings{"e"}));
  EXPECT_EQ(a.descendant_risk_count, 2);
  EXPECT_EQ(a.descendant_evaluation_failed_span_ids, (Strings{"e"}));

  const GenAIFlowNode& m = nodes[1];
  EXPECT_EQ(m.depth, 1);
  EXPECT_EQ(m.parent_flow_span_id, "ag");  // the http span in between is transparent
  EXPECT_EQ(m.parent_span_id, "h");
  EXPECT_EQ(m.token_usage, (GenAITokenUsage{10, 5, 15}));
  EXPECT_EQ(m.descendant_token_usage, (GenAITokenUsage{3, 0, 3}));  // own tokens not included
  EXPECT_EQ(m.descendant_security_risk_span_ids, (Strings{"m"}));   // own risk included
  EXPECT_EQ(m.descendant_evaluation_count, 1);
  EXPECT_EQ(m.descendant_evaluation_failed_count, 1);

  EXPECT_EQ(nodes[2].depth, 0);  // a span whose parent is missing starts its own subtree
}

TEST(FlowNodesTest, NoFlowNodeSpans) {
  EXPECT_FALSE(BuildGenAIFlowNodes({}, 0));
  // A step span classifies as genai and so is no flow node; with no node, there is no result.
  const records::Span step = MakeSpan("s", "", "plan", Attrs({{"gen_ai.step.name", "plan"}}));
  EXPECT_FALSE(BuildGenAIFlowNodes({step}, 0));
}

TEST(FlowNodesTest, NodeNames) {
  struct Case {
    const char* label;
    json::AttributeMap attributes;
    const char* name;
  };
  // Without an operation, the span name "span" is used. With only "chat", there is no model part.
  // A blank tool name falls back to the operation. A comma list of agents gives its first. A
  // retrieval adds its data source after a space.
  const Case cases[] = {
      {"model without operation", Attrs({{"gen_ai.request.model", "gpt-4o"}}), "span"},
      {"model operation alone", Attrs({{"gen_ai.operation.name", "chat"}}), "chat"},
      {"tool falls back to operation", Attrs({{"gen_ai.operation.name", "execute_tool"}, {"tool.name", " "}}),
       "execute_tool"},
      {"agent name", Attrs({{"agent.name", "writer, critic"}}), "writer"},
      {"workflow name", Attrs({{"gen_ai.operation.name", "workflow"}, {"workflow.name", "ingest"}}), "ingest"},
      {"retrieval with source", Attrs({{"gen_ai.operation.name", "retrieval"}, {"data_source.name", "docs"}}),
       "retrieval docs"},
      {"retrieval without source", Attrs({{"gen_ai.operation.name", "retrieval"}}), "retrieval"},
  };
  for (const Case& c : cases) {
    const auto nodes = Nodes({MakeSpan("x", "", "span", c.attributes)});
    ASSERT_EQ(nodes.size(), 1u) << c.label;
    EXPECT_EQ(nodes[0].name, c.name) << c.label;
  }
}

TEST(FlowGroupingTest, AgentWithModelToolLoopAndLastModel) {
  // m0, t0, m1, t1 repeat the (model, tool) pair twice and fold into one loop; m2 completes no
  // pair and stays alone.
  const auto nodes = Nodes(AlternatingAgent(3));
  ASSERT_EQ(Names(nodes), (Strings{"planner", "chat gpt-4o + search loop x2", "chat gpt-4o"}));
  const GenAIFlowNode& loop = nodes[1];
  // Joins "group", the parent, the group type and the name with ':', with spaces in the name
  // turned into '_'.
  EXPECT_EQ(loop.node_id, "group:ag:loop:chat_gpt-4o_+_search");
  EXPECT_EQ(loop.span_id, loop.node_id);
  EXPECT_EQ(loop.kind, "loop");
  EXPECT_EQ(loop.operation, "loop");
  EXPECT_TRUE(loop.grouped);
  EXPECT_EQ(loop.call_count, 2);
  EXPECT_EQ(loop.depth, 1);
  EXPECT_EQ(loop.parent_flow_span_id, "ag");
  EXPECT_EQ(loop.model_names, (Strings{"gpt-4o"}));
  EXPECT_EQ(loop.grouped_span_ids, (Strings{"m0", "t0", "m1", "t1"}));
  EXPECT_EQ(loop.descendant_llm_span_ids, (Strings{"m0", "m1"}));
  EXPECT_EQ(loop.descendant_tool_calls, 2);
  EXPECT_DOUBLE_EQ(loop.duration_ms, 40);
  EXPECT_DOUBLE_EQ(loop.avg_duration_ms, 10);  // over members, not iterations
  EXPECT_EQ(loop.status_code, records::SpanStatusCode::kOk);
  EXPECT_EQ(nodes[2].node_id, "m2");
}

TEST(FlowGroupingTest, CyclePatterns) {
  // Five models and four tools alternating: a 2-long pattern, four times, then the last model.
  auto nodes = Nodes(AlternatingAgent(5));
  ASSERT_EQ(Names(nodes), (Strings{"planner", "chat gpt-4o + search loop x4", "chat gpt-4o"}));
  EXPECT_EQ(nodes[1].call_count, 4);

  // Models only: no cycle (a pattern needs both kinds), too few for a group.
  std::vector<records::Span> models = {AgentSpan("ag")};
  // No pair forms, because a pattern needs both kinds. Five identical calls are also below the
  // nine-call repeat threshold tested next, so the result is the agent plus five nodes.
  for (int i = 0; i < 5; ++i) models.push_back(ModelCall("m" + std::to_string(i), "ag", i + 1));
  EXPECT_EQ(Nodes(models).size(), 6u);

  // A model call with a nested tool call is never folded; the cycle starts after it.
  std::vector<records::Span> nested = AlternatingAgent(4);
  // m0 keeps its nested tool and stays its own node, with "lookup" after it. The rest, t0 m1 t1 m2
  // t2 m3, is the (tool, model) pair three times.
  nested.push_back(ToolCall("tn", "m0", 12, "lookup"));
  nodes = Nodes(nested);
  ASSERT_EQ(Names(nodes), (Strings{"planner", "chat gpt-4o", "lookup", "search + chat gpt-4o loop x3"}));
  EXPECT_FALSE(nodes[1].grouped);
  EXPECT_EQ(nodes[1].descendant_tool_span_ids, (Strings{"tn"}));
}

TEST(FlowGroupingTest, NineIdenticalCallsFoldEightStay) {
  // Eight identical tool calls stay as nine nodes together with the agent; nine calls fold into
  // one group.
  for (int calls : {8, 9}) {
    std::vector<records::Span> spans = {AgentSpan("ag")};
    for (int i = 0; i < calls; ++i) {
      records::Span tool = ToolCall("t" + std::to_string(i), "ag", i + 1);
      tool.duration_ms = i + 1;
      if (i == 3) tool.status.code = records::SpanStatusCode::kError;
      if (i < 2)
        tool.attributes = Attrs(
            {{"gen_ai.tool.name", "search"}, {"gen_ai.security.x", 1}, {"gen_ai.operation.name", "execute_tool"}});
      spans.push_back(tool);
    }
    const auto nodes = Nodes(spans);
    if (calls == 8) {
      EXPECT_EQ(nodes.size(), 9u);
      continue;
    }
    ASSERT_EQ(Names(nodes), (Strings{"planner", "search x9"}));
    const GenAIFlowNode& group = nodes[1];
    // The trailing '_' is an empty id part, which GenAIFlowGroupId writes for "" as shown in
    // GroupIDs.
    EXPECT_EQ(group.node_id, "group:ag:tool:execute_tool:search:_");
    EXPECT_EQ(group.call_count, 9);
    EXPECT_EQ(group.descendant_tool_calls, 9);
    EXPECT_EQ(group.descendant_llm_calls, 0);
    EXPECT_EQ(group.grouped_span_ids.size(), 9u);
    // The durations are 1..9. The group reports the longest, 9, and the mean 45 / 9 = 5. The one
    // errored member, t3, makes the group status an error.
    EXPECT_DOUBLE_EQ(group.duration_ms, 9);  // the longest member
    EXPECT_DOUBLE_EQ(group.avg_duration_ms, 5);
    EXPECT_EQ(group.status_code, records::SpanStatusCode::kError);
    EXPECT_EQ(group.descendant_security_risk_span_ids, (Strings{"t0", "t1"}));
    EXPECT_EQ(group.descendant_security_risk_count, 2);
  }
}

TEST(FlowGroupingTest, CollidingNodeIdsStayUniqueAndTheFirstNodeKeepsItsId) {
  using Edges = std::vector<GenAIFlowEdge>;
  // Two loops of one pattern under one agent, split by a nested agent.
  std::vector<records::Span> spans = {AgentSpan("ag")};
  int start = 1;
  // Start values rise by one per span: m0 t0 m1 t1, then the nested agent, then m2 t2 m3 t3.
  for (const char* round : {"0", "1", "sub", "2", "3"}) {
    if (std::string(round) == "sub") {
      spans.push_back(AgentSpan("sub", "ag", start++));
      continue;
    }
    spans.push_back(ModelCall(std::string("m") + round, "ag", start++));
    spans.push_back(ToolCall(std::string("t") + round, "ag", start++));
  }
  auto nodes = Nodes(spans);
  ASSERT_EQ(Names(nodes),
            (Strings{"planner", "chat gpt-4o + search loop x2", "planner", "chat gpt-4o + search loop x2"}));
  EXPECT_EQ(nodes[1].node_id, "group:ag:loop:chat_gpt-4o_+_search");
  // The second loop has the same base id, so the id of its first member, m2, is appended after
  // ':'.
  EXPECT_EQ(nodes[3].node_id, "group:ag:loop:chat_gpt-4o_+_search:m2");
  EXPECT_EQ(nodes[3].span_id, nodes[3].node_id);
  // The nested agent sits between the two loops, and each loop and sub hang from ag.
  EXPECT_EQ(BuildGenAIFlowEdges(nodes), (Edges{{"ag", nodes[1].node_id}, {"ag", "sub"}, {"ag", nodes[3].node_id}}));

  // Two groups whose names differ only in a character the id escaping folds.
  spans = {AgentSpan("ag")};
  for (int i = 0; i < 9; ++i) {
    spans.push_back(ToolCall("a" + std::to_string(i), "ag", 2 * i + 1, "a b"));
    spans.push_back(ToolCall("b" + std::to_string(i), "ag", 2 * i + 2, "a_b"));
  }
  nodes = Nodes(spans);
  ASSERT_EQ(Names(nodes), (Strings{"planner", "a b x9", "a_b x9"}));
  // Both names escape to "a_b", so the second group gets its first member, b0, appended.
  EXPECT_EQ(nodes[1].node_id, "group:ag:tool:execute_tool:a_b:_");
  EXPECT_EQ(nodes[2].node_id, "group:ag:tool:execute_tool:a_b:_:b0");
  EXPECT_EQ(BuildGenAIFlowEdges(nodes), (Edges{{"ag", nodes[1].node_id}, {"ag", nodes[2].node_id}}));

  // The same span stored twice: two nodes, both naming the span.
  nodes = Nodes({AgentSpan("ag"), ModelCall("m", "ag", 1), ModelCall("m", "ag", 1)});
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[1].node_id, "m");
  // A repeated span id gets "#2" on its node id, while span_id keeps the plain id.
  EXPECT_EQ(nodes[2].node_id, "m#2");
  EXPECT_EQ(nodes[2].span_id, "m");
  EXPECT_EQ(BuildGenAIFlowEdges(nodes), (Edges{{"ag", "m"}, {"ag", "m#2"}}));
}

TEST(FlowGroupingTest, FoldedNodesCapTheirSpanListsAndKeepCountsExact) {
  // A loop of four model/tool rounds; the first tool has three risky helper spans below it.
  std::vector<records::Span> spans = AlternatingAgent(5);
  for (int i = 0; i < 3; ++i) {
    spans.push_back(
        MakeSpan("r" + std::to_string(i), "t0", "guard", Attrs({{"gen_ai.security.injection", true}}), 100 + i));
  }
  // With cap 2, every id list is cut to two entries while the counts stay exact: 4 model and 4
  // tool calls, and 3 security risks although only r0 and r1 are listed.
  auto nodes = Nodes(spans, 2);
  ASSERT_EQ(Names(nodes), (Strings{"planner", "chat gpt-4o + search loop x4", "chat gpt-4o"}));
  const GenAIFlowNode& loop = nodes[1];
  EXPECT_EQ(loop.grouped_span_ids, (Strings{"m0", "t0"}));
  EXPECT_EQ(loop.descendant_span_ids, (Strings{"m0", "t0"}));
  EXPECT_EQ(loop.descendant_llm_span_ids, (Strings{"m0", "m1"}));
  EXPECT_EQ(loop.descendant_tool_span_ids, (Strings{"t0", "t1"}));
  EXPECT_EQ(loop.descendant_llm_calls, 4);
  EXPECT_EQ(loop.descendant_tool_calls, 4);
  EXPECT_EQ(loop.descendant_security_risk_span_ids, (Strings{"r0", "r1"}));
  EXPECT_EQ(loop.descendant_security_risk_count, 3);  // the tool listed two of its three

  // Nine identical risky tool calls; the answer links to the last one, beyond the cap.
  spans = {AgentSpan("ag")};
  for (int i = 0; i < 9; ++i) {
    records::Span tool = ToolCall("t" + std::to_string(i), "ag", i + 1);
    tool.attributes = Attrs({{"gen_ai.operation.name", "execute_tool"},
                             {"gen_ai.tool.name", "search"},
                             {"gen_ai.privacy.pii", "email"},
                             {"gen_ai.evaluation.passed", false}});
    spans.push_back(tool);
  }
  records::Span answer = ModelCall("m", "ag", 20);
  // The link's second field names the span t8, which lies past the two listed members. The edge
  // still resolves to the group, so the edge builder's member lookup covers every folded span.
  answer.links.push_back({"t1", "t8", nullptr});
  spans.push_back(answer);
  nodes = Nodes(spans, 2);
  ASSERT_EQ(Names(nodes), (Strings{"planner", "search x9", "chat gpt-4o"}));
  const GenAIFlowNode& group = nodes[1];
  EXPECT_EQ(group.call_count, 9);
  EXPECT_EQ(group.grouped_span_ids, (Strings{"t0", "t1"}));
  EXPECT_EQ(group.descendant_span_ids, (Strings{"t0", "t1"}));
  EXPECT_EQ(group.descendant_tool_span_ids, (Strings{"t0", "t1"}));
  EXPECT_EQ(group.descendant_tool_calls, 9);
  EXPECT_EQ(group.descendant_privacy_risk_span_ids, (Strings{"t0", "t1"}));
  EXPECT_EQ(group.descendant_privacy_risk_count, 9);
  EXPECT_EQ(group.descendant_evaluation_failed_span_ids, (Strings{"t0", "t1"}));
  EXPECT_EQ(group.descendant_evaluation_failed_count, 9);
  EXPECT_EQ(BuildGenAIFlowEdges(nodes), (std::vector<GenAIFlowEdge>{{"ag", group.node_id}, {group.node_id, "m"}}));
}

TEST(FlowGroupingTest, GroupIDs) {
  // Each part is trimmed. ':', NUL and spaces become '_', and an empty part is written as '_', so
  // " p:1 " gives "p_1".
  EXPECT_EQ(GenAIFlowGroupId({" p:1 ", "", "chat gpt-4o", std::string("a\0b", 3)}), "group:p_1:_:chat_gpt-4o:a_b");
  EXPECT_EQ(GenAIFlowGroupId({"", "llm", "chat", "chat gpt-4o", "gpt-4o"}), "group:_:llm:chat:chat_gpt-4o:gpt-4o");
}

TEST(FlowEdgesTest, LinksOverrideTheTree) {
  records::Span tool = ToolCall("t", "ag", 2);
  tool.links.push_back({"t1", "m", nullptr});
  tool.links.push_back({"t1", "not-in-trace", nullptr});
  // Tool t links to m and to an id not in the trace. The resolved link replaces its parent ag as
  // predecessor, and the unresolved link is dropped. m2 has no links and keeps ag.
  const auto nodes = Nodes({AgentSpan("ag"), ModelCall("m", "ag", 1), tool, ModelCall("m2", "ag", 3, "o3")});
  EXPECT_EQ(BuildGenAIFlowEdges(nodes), (std::vector<GenAIFlowEdge>{{"ag", "m"}, {"m", "t"}, {"ag", "m2"}}));
}

TEST(FlowEdgesTest, LinkIntoFoldedMemberResolvesToGroup) {
  std::vector<records::Span> spans = {AgentSpan("ag")};
  for (int i = 0; i < 9; ++i) spans.push_back(ToolCall("t" + std::to_string(i), "ag", i + 1));
  records::Span answer = ModelCall("m", "ag", 20);
  answer.links.push_back({"t1", "t4", nullptr});
  answer.links.push_back({"t1", "t8", nullptr});  // same group: one edge
  spans.push_back(answer);
  const auto nodes = Nodes(spans);
  ASSERT_EQ(Names(nodes), (Strings{"planner", "search x9", "chat gpt-4o"}));
  const std::string group = nodes[1].node_id;
  EXPECT_EQ(BuildGenAIFlowEdges(nodes), (std::vector<GenAIFlowEdge>{{"ag", group}, {group, "m"}}));
}

TEST(FlowNodesTest, SpanListCap) {
  std::vector<records::Span> spans = {AgentSpan("ag")};
  for (int i = 0; i < 5; ++i) spans.push_back(ModelCall("m" + std::to_string(i), "ag", i + 1));
  // Cap 2 lists the first two model spans while the count stays 5; with cap 0, all five are listed
  // here.
  EXPECT_EQ(Nodes(spans, 2)[0].descendant_llm_span_ids, (Strings{"m0", "m1"}));
  EXPECT_EQ(Nodes(spans, 2)[0].descendant_span_ids.size(), 2u);
  EXPECT_EQ(Nodes(spans, 2)[0].descendant_llm_calls, 5);
  EXPECT_EQ(Nodes(spans, 0)[0].descendant_llm_span_ids.size(), 5u);
}

// A chain agent -> model -> agent -> model ..., each span the child of the
// one before, every model call with 10 input tokens.
std::vector<records::Span> Chain(int length) {
  // Even indexes are agents and odd ones model calls, each the child of the one before, so s0
  // heads a single path.
  std::vector<records::Span> spans;
  for (int i = 0; i < length; ++i) {
    const std::string id = "s" + std::to_string(i);
    const std::string parent = i == 0 ? "" : "s" + std::to_string(i - 1);
    if (i % 2 == 0) {
      spans.push_back(AgentSpan(id, parent, i));
    } else {
      spans.push_back(ModelCall(id, parent, i));
      spans.back().attributes = Attrs(
          {{"gen_ai.operation.name", "chat"}, {"gen_ai.request.model", "gpt-4o"}, {"gen_ai.usage.input_tokens", 10}});
    }
  }
  return spans;
}

TEST(FlowNodesTest, DeepChainsShareOneBudgetOfListedIds) {
  struct Case {
    int length;
    int64_t cap;
    size_t want_list;  // the one length every long list is cut to
  };
  // For 3000 spans, the shared budget rather than the cap sets the common length, so want_list is
  // 0 and only the bounds below are checked. With 20 spans and cap 0, all 19 of s0's descendants
  // fit.
  const Case cases[] = {
      {3000, 1000, 0},  // 0: whatever the budget allows
      {3000, 0, 0},
      {20, 0, 19},  // within the budget: whole lists
      {20, 3, 3},   // the cap alone
  };
  for (const Case& c : cases) {
    const auto nodes = Nodes(Chain(c.length), c.cap);
    ASSERT_EQ(nodes.size(), static_cast<size_t>(c.length)) << c.length;
    const size_t listed = nodes[0].descendant_span_ids.size();
    if (c.want_list > 0) {
      EXPECT_EQ(listed, c.want_list) << c.length << "/" << c.cap;
    }
    size_t total = 0;
    for (size_t i = 0; i < nodes.size(); ++i) {
      const GenAIFlowNode& node = nodes[i];
      const size_t below = nodes.size() - 1 - i;
      // Every list is its node's own first descendants, cut to the common length.
      ASSERT_EQ(node.descendant_span_ids.size(), std::min(below, listed)) << i;
      if (below > 0) {
        EXPECT_EQ(node.descendant_span_ids.front(), "s" + std::to_string(i + 1));
      }
      // The counts stay exact: model calls below, and their tokens (each call
      // holds the next one, so only the deepest call's usage counts).
      const int64_t models_below = static_cast<int64_t>((below + (i % 2 == 0 ? 1 : 0)) / 2);
      EXPECT_EQ(node.descendant_llm_calls, models_below) << i;
      EXPECT_EQ(node.descendant_token_usage.input, models_below > 0 ? 10.0 : 0.0) << i;
      EXPECT_EQ(node.descendant_llm_span_ids.size(), std::min(static_cast<size_t>(models_below), listed)) << i;
      total += node.descendant_span_ids.size() + node.descendant_llm_span_ids.size();
    }
    // The ids listed over all nodes stay within the budget for this node count.
    EXPECT_LE(total, FlowSpanListBudget(nodes.size())) << c.length << "/" << c.cap;
    if (c.cap > 0) {
      EXPECT_LE(listed, static_cast<size_t>(c.cap));
    }
  }
}

TEST(FlowNodesTest, CapFromEnvironment) {
  struct Case {
    const char* value;
    int64_t want;
  };
  // Only plain digits with an optional '+' are read. A negative, a word, an empty value or a
  // leading space falls back to 1000, while "0" is kept.
  for (const Case& c : {Case{"2", 2}, Case{"0", 0}, Case{"+7", 7}, Case{"-1", 1000}, Case{"ten", 1000}, Case{"", 1000},
                        Case{" 5", 1000}}) {
    setenv("MAX_FLOW_NODE_SPAN_LIST_SIZE", c.value, 1);
    EXPECT_EQ(MaxGenAIFlowNodeSpanListSize(), c.want) << c.value;
  }
  // Unset so that later tests see the default again.
  unsetenv("MAX_FLOW_NODE_SPAN_LIST_SIZE");
  EXPECT_EQ(MaxGenAIFlowNodeSpanListSize(), 1000);
}

TEST(FlowNodesTest, RepeatedSpanIDsNeverMakeASpanItsOwnDescendant) {
  // The second "a" names itself as parent, and the model names "a" too.
  const std::vector<records::Span> spans = {AgentSpan("a"), ModelCall("m", "a", 1), ToolCall("a", "a", 2),
                                            ToolCall("b", "", 3), ModelCall("b", "b", 4)};
  // With repeated ids and a self-parent, only two nodes result, and no node may list its own span
  // id among its descendants.
  const auto nodes = Nodes(spans);
  for (const GenAIFlowNode& node : nodes) {
    EXPECT_EQ(std::count(node.descendant_span_ids.begin(), node.descendant_span_ids.end(), node.span_id), 0)
        << node.name;
  }
  EXPECT_EQ(Names(nodes), (Strings{"planner", "search"}));
}

TEST(FlowJsonTest, TopLevelNodeOmitsParentAndWritesEmptyLists) {
  const auto nodes = Nodes({ModelCall("m", "", 0)});
  std::string out;
  json::Writer w(out);
  WriteJson(w, nodes[0]);
  // A top-level node writes no parentFlowSpanId key at all, and every list is written as [] even
  // when empty.
  EXPECT_EQ(out, R"({"nodeId":"m","traceId":"t1","spanId":"m","name":"chat gpt-4o","kind":"llm","operation":"chat",)"
                 R"("modelNames":["gpt-4o"],"tokenUsage":{"input":0,"output":0,"total":0},"depth":0,"durationMs":10,)"
                 R"("statusCode":"UNSET","grouped":false,"groupedSpanIds":[],"descendantSpanIds":[],)"
                 R"("descendantTokenUsage":{"input":0,"output":0,"total":0},"descendantLlmCalls":0,)"
                 R"("descendantLlmSpanIds":[],"descendantToolCalls":0,"descendantToolSpanIds":[],)"
                 R"("descendantSecurityRiskCount":0,"descendantSecurityRiskSpanIds":[],)"
                 R"("descendantPrivacyRiskCount":0,"descendantPrivacyRiskSpanIds":[],"descendantRiskCount":0,)"
                 R"("descendantEvaluationCount":0,"descendantEvaluationFailedCount":0,)"
                 R"("descendantEvaluationFailedSpanIds":[]})");
}

}  // namespace
}  // namespace kelvra::genai
