// The trace summary, and the trace queries that carry it.

#include <gtest/gtest.h>

#include "genai/json.h"
#include "genai/test_spans.h"
#include "genai/trace_summary.h"
#include "query/json.h"
#include "query/traces.h"
#include "store/store.h"

namespace kelvra::genai {
namespace {

using testing::AgentSpan;
using testing::Attrs;
using testing::MakeSpan;
using testing::ModelCall;
using testing::ToolCall;

TEST(TraceSummaryTest, CountsTokensAndModels) {
  records::Span model = ModelCall("m", "ag", 1, "small");
  model.attributes = Attrs({{"gen_ai.operation.name", "chat"},
                            {"gen_ai.request.model", "small"},
                            {"gen_ai.usage.input_tokens", 100},
                            {"gen_ai.usage.output_tokens", 20}});
  // Has no usage and names its model only as a response model, yet "big-v2" still appears in the
  // model names.
  records::Span answer = ModelCall("m2", "ag", 3);
  answer.attributes = Attrs({{"gen_ai.operation.name", "chat"}, {"gen_ai.response.model", "big-v2"}});
  // Not a GenAI span: classified "llm" and a flow node, but not counted.
  records::Span legacy = MakeSpan("l", "ag", "completion", Attrs({{"llm.model_name", "legacy"}}), 4);
  // Evaluation-only: its tokens count, it is no call.
  records::Span judge = MakeSpan(
      "e", "ag", "judge", Attrs({{"gen_ai.evaluation.score.label", "fail"}, {"gen_ai.usage.total_tokens", 7}}), 5);
  // The judge carries only a total, so input and output come from the model call alone.
  const std::vector<records::Span> spans = {AgentSpan("ag"), model, ToolCall("t", "ag", 2), answer, legacy, judge};

  const auto summary = BuildGenAITraceSummary(spans, 0);
  ASSERT_TRUE(summary);
  EXPECT_TRUE(summary->is_genai);
  // m and m2 are the two calls: legacy is no GenAI span and the judge is evaluation-only.
  EXPECT_EQ(summary->llm_calls, 2);
  EXPECT_EQ(summary->tool_calls, 1);
  // The total is 127: the model call's 100+20 plus the judge's 7.
  EXPECT_EQ(summary->tokens, (GenAITokenUsage{100, 20, 127}));
  // Not in arrival order: "small" arrives first but is listed second.
  EXPECT_EQ(summary->model_names, (std::vector<std::string>{"big-v2", "small"}));
  ASSERT_TRUE(summary->flow_nodes);
  EXPECT_EQ(summary->flow_nodes->size(), 5u);  // agent, model, tool, model, legacy model
  EXPECT_EQ(summary->flow_edges.size(), 4u);
  // The failing judge is no flow node, yet its failed evaluation is counted on the agent node,
  // which is first.
  EXPECT_EQ((*summary->flow_nodes)[0].descendant_evaluation_failed_count, 1);
}

TEST(TraceSummaryTest, NoneWithoutGenAIAndNullNodesForStepsOnly) {
  // An llm.model_name attribute alone does not make a span GenAI, so the result is nullopt.
  EXPECT_FALSE(BuildGenAITraceSummary({MakeSpan("h", "", "GET /", Attrs({{"llm.model_name", "x"}}))}, 0));

  // gen_ai.step.name makes the span GenAI, but it yields no flow node, so flow_nodes is null and
  // is written as JSON null.
  const auto steps = BuildGenAITraceSummary({MakeSpan("s", "", "plan", Attrs({{"gen_ai.step.name", "plan"}}))}, 0);
  ASSERT_TRUE(steps);
  EXPECT_FALSE(steps->flow_nodes);
  std::string out;
  json::Writer w(out);
  WriteJson(w, *steps);
  EXPECT_EQ(out, R"({"isGenAI":true,"tokens":{"input":0,"output":0,"total":0},"toolCalls":0,"llmCalls":0,)"
                 R"("modelNames":[],"flowNodes":null,"flowEdges":[]})");
}

TEST(TraceSummaryTest, TraceQueriesCarryTheAnalysis) {
  store::Store store(100, std::chrono::nanoseconds(0));
  std::vector<records::Span> spans = {AgentSpan("ag"), ModelCall("m", "ag", 1)};
  records::Span plain = MakeSpan("p", "", "GET /health");
  // Moves this span to trace t2; the helper spans share trace t1, as the checks below rely on.
  plain.trace_id = "t2";
  spans.push_back(plain);
  store.AddSpansForConnection("", spans);

  const auto list = query::QueryTraces(store, 10);
  ASSERT_EQ(list.size(), 2u);
  // Only t1 holds GenAI spans, so only its list entry is marked GenAI.
  for (const auto& summary : list) EXPECT_EQ(summary.is_genai, summary.trace_id == "t1") << summary.trace_id;

  const auto detail = query::Trace(store, "t1", 0);
  ASSERT_TRUE(detail && detail->genai);
  std::string out;
  json::Writer w(out);
  WriteJson(w, *detail);
  EXPECT_NE(out.find(R"("genAI":{"isGenAI":true,)"), std::string::npos);
  EXPECT_NE(out.find(R"("flowEdges":[{"source":"ag","target":"m"}])"), std::string::npos);

  const auto plain_detail = query::Trace(store, "t2", 0);
  ASSERT_TRUE(plain_detail);
  out.clear();
  json::Writer w2(out);
  WriteJson(w2, *plain_detail);
  // A trace without GenAI spans leaves the genAI key out of its JSON entirely.
  EXPECT_EQ(out.find("genAI"), std::string::npos);
}

}  // namespace
}  // namespace kelvra::genai
