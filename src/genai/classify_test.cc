// Span-level analysis: value routines, classification, model names, tokens,
// evaluations, risks and inferred spans.

#include <gtest/gtest.h>

#include "genai/attribute_keys.h"
#include "genai/attribute_values.h"
#include "genai/classify.h"
#include "genai/signals.h"
#include "genai/test_spans.h"
#include "json/writer.h"

namespace kelvra::genai {
namespace {

using testing::Attrs;
using testing::MakeSpan;
using Strings = std::vector<std::string>;

// Text splits on commas, each part is trimmed and blank parts are dropped, so "gpt-4o, , claude ,"
// gives two names.
TEST(AttributeValuesTest, SplitsTextsListsAndScalars) {
  const json::Value text("gpt-4o, , claude ,");
  EXPECT_EQ(SplitAttributeValues(&text), (Strings{"gpt-4o", "claude"}));
  // Arrays flatten through nesting, numbers and booleans become text, and an object contributes
  // nothing. "a,b", " c ", 7, true and 1.5 therefore yield six strings.
  const json::Value list(json::Array{json::Value("a,b"), json::Value(json::Array{json::Value(" c ")}),
                                     json::Value(int64_t{7}), json::Value(true), json::Value(1.5),
                                     json::Value(json::Object{})});
  EXPECT_EQ(SplitAttributeValues(&list), (Strings{"a", "b", "c", "7", "true", "1.5"}));
  EXPECT_TRUE(SplitAttributeValues(nullptr).empty());
  const json::Value map{json::Object{}};
  EXPECT_TRUE(SplitAttributeValues(&map).empty());

  // Key "a" holds only blank parts and is passed over. "b" wins and yields only its first part,
  // "x", not "x,y".
  const auto attrs = Attrs({{"a", " , "}, {"b", "x,y"}, {"c", "z"}});
  constexpr std::string_view keys[] = {"missing", "a", "b", "c"};
  EXPECT_EQ(GetFirstAttributeString(attrs.get(), keys), "x");
  const json::Value blank("  "), second(" w ");
  // Null and blank values are skipped and the hit is trimmed, so " w " gives "w".
  const json::Value* values[] = {nullptr, &blank, &second};
  EXPECT_EQ(FirstNonBlankString(values), "w");
}

TEST(AttributeValuesTest, NumbersBooleansAndPrefixes) {
  struct Case {
    json::Value value;
    std::optional<double> want;
  };
  // Text is trimmed and read as a decimal with an optional sign, fraction and exponent.
  // Hexadecimal, infinities, NaN, out-of-range values such as "1e999", a doubled sign, the empty
  // string and booleans all give no value.
  const Case cases[] = {{json::Value(" 42 "), 42.0},
                        {json::Value(int64_t{-3}), -3.0},
                        {json::Value(2.5), 2.5},
                        {json::Value("4x"), std::nullopt},
                        {json::Value(true), std::nullopt},
                        // Text is decimal only.
                        {json::Value("+7"), 7.0},
                        {json::Value("-2.5"), -2.5},
                        {json::Value(".5"), 0.5},
                        {json::Value("1e3"), 1000.0},
                        {json::Value("0x10"), std::nullopt},
                        {json::Value("0x1p4"), std::nullopt},
                        {json::Value("inf"), std::nullopt},
                        {json::Value("-Infinity"), std::nullopt},
                        {json::Value("nan"), std::nullopt},
                        {json::Value("1e999"), std::nullopt},
                        {json::Value("+-1"), std::nullopt},
                        {json::Value(""), std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(NumericAttributeValue(&c.value), c.want) << json::ToJson(c.value);

  // Trimmed text must match one of these spellings; a mixed case such as "tRUE" or a word like
  // "yes" reads as false.
  for (const char* yes : {"1", "t", "T", "TRUE", "true", "True", " true "}) {
    const json::Value v(yes);
    EXPECT_TRUE(ToBool(&v)) << yes;
  }
  for (const char* no : {"0", "f", "FALSE", "yes", "tRUE", ""}) {
    const json::Value v(no);
    EXPECT_FALSE(ToBool(&v)) << no;
  }
  // A JSON boolean counts, but the integer 1 does not, even though the text "1" does.
  const json::Value b(true), n(int64_t{1});
  EXPECT_TRUE(ToBool(&b));
  EXPECT_FALSE(ToBool(&n));

  // The prefix includes its dot, so "gen_ai" and "gen_aiz" do not match "gen_ai."; a null map has
  // no prefix at all.
  const auto attrs = Attrs({{"gen_ai", 1}, {"gen_aiz", 1}, {"http.method", "GET"}});
  EXPECT_FALSE(HasAttributePrefix(attrs.get(), "gen_ai."));
  EXPECT_TRUE(HasAttributePrefix(attrs.get(), "http."));
  EXPECT_FALSE(HasAttributePrefix(nullptr, "http."));
}

TEST(ClassifyTest, KindTable) {
  struct Case {
    const char* label;
    records::Span span;
    const char* kind;
  };
  // "create_agent" holds "agent" and "embeddings" holds "embedding". "Function" is lowered to
  // "function". "run_workflow" and "RETRIEVER" match by substring after lowering. "gen_ai.system"
  // and "qx.inferred" make a span relevant yet match no rule, so those spans end as genai. A blank
  // step name is no step, so the agent name still decides.
  const Case cases[] = {
      {"chat", MakeSpan("1", "", "x", Attrs({{"gen_ai.operation.name", "chat"}})), "llm"},
      {"execute_tool", MakeSpan("1", "", "x", Attrs({{"gen_ai.operation.name", "execute_tool"}})), "tool"},
      {"invoke_agent", MakeSpan("1", "", "x", Attrs({{"gen_ai.operation.name", "invoke_agent"}})), "agent"},
      {"create_agent", MakeSpan("1", "", "x", Attrs({{"gen_ai.operation.name", "create_agent"}})), "agent"},
      {"embeddings", MakeSpan("1", "", "x", Attrs({{"gen_ai.operation.name", "embeddings"}})), "llm"},
      {"function", MakeSpan("1", "", "x", Attrs({{"gen_ai.operation.name", "Function"}})), "tool"},
      {"LLM in other key", MakeSpan("1", "", "x", Attrs({{"openinference.span.kind", "LLM"}})), "llm"},
      {"workflow", MakeSpan("1", "", "x", Attrs({{"gen_ai.operation", "run_workflow"}})), "workflow"},
      {"retriever", MakeSpan("1", "", "x", Attrs({{"llm.operation", "RETRIEVER"}})), "retrieval"},
      {"tool by span name", MakeSpan("1", "", "Call tool search"), "tool"},
      {"no space before tool", MakeSpan("1", "", "toolbox"), "genai"},
      {"tool by name in capitals", MakeSpan("1", "", "Call TOOL x", Attrs({{"http.method", "GET"}})), "tool"},
      {"other token spelling", MakeSpan("1", "", "x", Attrs({{"prompt_tokens", "3"}})), "llm"},
      {"inferred marker alone", MakeSpan("1", "", "x", Attrs({{"qx.inferred", true}})), "genai"},
      {"tool name beats operation",
       MakeSpan("1", "", "x", Attrs({{"gen_ai.operation.name", "chat"}, {"gen_ai.tool.name", "calc"}})), "tool"},
      {"agent name with step",
       MakeSpan("1", "", "x", Attrs({{"gen_ai.agent.name", "a"}, {"gen_ai.step.name", "plan"}})), "genai"},
      {"agent name with step type",
       MakeSpan("1", "", "x", Attrs({{"gen_ai.agent.name", "a"}, {"gen_ai.step.type", "plan"}})), "genai"},
      {"agent name alone", MakeSpan("1", "", "x", Attrs({{"gen_ai.agent.name", "a"}})), "agent"},
      {"agent name with blank step", MakeSpan("1", "", "x", Attrs({{"agent.name", "a"}, {"gen_ai.step.name", " "}})),
       "agent"},
      {"tokens only", MakeSpan("1", "", "x", Attrs({{"gen_ai.usage.input_tokens", 12}})), "llm"},
      {"model only", MakeSpan("1", "", "x", Attrs({{"llm.model_name", "gpt-4o"}})), "llm"},
      {"placeholder model", MakeSpan("1", "", "x", Attrs({{"gen_ai.request.model", "unknown"}})), "genai"},
      {"nothing", MakeSpan("1", "", "x", Attrs({{"gen_ai.system", "openai"}})), "genai"},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyGenAISpan(c.span), c.kind) << c.label;
}

TEST(ClassifyTest, GenAISpanAndFlowNodeSpan) {
  // A model attribute alone neither makes a span GenAI nor stops it being a step.
  const records::Span legacy = MakeSpan("1", "", "x", Attrs({{"llm.model_name", "gpt-4o"}}));
  EXPECT_FALSE(IsGenAISpan(legacy));
  EXPECT_TRUE(IsGenAIFlowNodeSpan(legacy));

  records::Span by_resource = MakeSpan("1", "", "x");
  // Resource attributes alone can make a span GenAI.
  by_resource.resource.attributes = Attrs({{"gen_ai.system", "openai"}});
  EXPECT_TRUE(IsGenAISpan(by_resource));

  records::Span by_event = MakeSpan("1", "", "x");
  // An evaluation-result event makes the span both GenAI and evaluation-only, and being
  // evaluation-only keeps it out of the flow graph.
  by_event.events.push_back({"gen_ai.evaluation.result", {}, nullptr});
  EXPECT_TRUE(IsGenAISpan(by_event));
  EXPECT_TRUE(IsGenAIEvaluationOnlySpan(by_event));
  EXPECT_FALSE(IsGenAIFlowNodeSpan(by_event));
  // Only the full key "assistant.evaluation.outcome" counts; the shorter "assistant.evaluation"
  // does not.
  EXPECT_FALSE(IsGenAISpan(MakeSpan("1", "", "x", Attrs({{"assistant.evaluation", "x"}}))));
  EXPECT_TRUE(IsGenAISpan(MakeSpan("1", "", "x", Attrs({{"assistant.evaluation.outcome", "pass"}}))));

  // An evaluation on a span that does real work does not make it evaluation-only.
  records::Span evaluated_tool = MakeSpan("1", "", "x", Attrs({{"tool.name", "calc"}}));
  evaluated_tool.events.push_back({"gen_ai.evaluation.result", {}, nullptr});
  EXPECT_FALSE(IsGenAIEvaluationOnlySpan(evaluated_tool));
  EXPECT_TRUE(IsGenAIFlowNodeSpan(evaluated_tool));

  const auto chat = Attrs({{"gen_ai.operation.name", "chat"}});
  records::Span inferred = MakeSpan("1", "", "x", chat);
  // The resource's inferred-service type marks the span as inferred, which removes even a chat
  // span from the flow graph.
  inferred.resource.attributes = Attrs({{"_qx_inferredServiceType", "database"}});
  EXPECT_FALSE(IsGenAIFlowNodeSpan(inferred));
}

TEST(SignalsTest, InferredSpans) {
  struct Case {
    const char* label;
    json::AttributeMap resource;
    json::AttributeMap own;
    bool want;
  };
  // Type values are trimmed. A resource type of "http" does not decide, so the span's own
  // "_qx_service" still marks it inferred. The flags accept a boolean or boolean text such as
  // "True", while "no" or false leave the span uninferred.
  const Case cases[] = {
      {"resource type", Attrs({{"_qx_inferredServiceType", " _qx_llm "}}), nullptr, true},
      {"span type after other resource type", Attrs({{"_qx_inferredServiceType", "http"}}),
       Attrs({{"_qx_inferredServiceType", "_qx_service"}}), true},
      {"unknown type", nullptr, Attrs({{"_qx_inferredServiceType", "http"}}), false},
      {"qx flag as text", nullptr, Attrs({{"qx.inferred", "True"}}), true},
      {"brevane flag in resource", Attrs({{"brevane.inferred", true}}), nullptr, true},
      {"false flags", Attrs({{"qx.inferred", "no"}}), Attrs({{"brevane.inferred", false}}), false},
  };
  for (const Case& c : cases) {
    records::Span span = MakeSpan("1", "", "x", c.own);
    span.resource.attributes = c.resource;
    EXPECT_EQ(IsInferredGenAISpan(span), c.want) << c.label;
  }
}

TEST(SignalsTest, EvaluationFailureRules) {
  struct Case {
    const char* label;
    json::AttributeMap attributes;
    bool failed;
  };
  // A passed value readable as a boolean decides on its own: false or " F " fail, and true or "1"
  // pass even beside error.type. Text such as "no" and the number 0 leave the result undecided, so
  // error.type then decides. An outcome part "NO_DATA" fails, as does the label "Failed", but the
  // label "no_data" does not. error.type "None" or "unknown" is no failure.
  const Case cases[] = {
      {"passed false", Attrs({{"gen_ai.evaluation.passed", false}}), true},
      {"passed true beats error.type", Attrs({{"gen_ai.evaluation.passed", true}, {"error.type", "x"}}), false},
      {"passed text F", Attrs({{"gen_ai.evaluation.passed", " F "}}), true},
      {"passed text 1", Attrs({{"gen_ai.evaluation.passed", "1"}, {"error.type", "timeout"}}), false},
      {"passed no undecided", Attrs({{"gen_ai.evaluation.passed", "no"}}), false},
      {"passed no then error.type", Attrs({{"gen_ai.evaluation.passed", "no"}, {"error.type", "timeout"}}), true},
      {"passed number undecided", Attrs({{"gen_ai.evaluation.passed", 0}}), false},
      {"outcome NO_DATA", Attrs({{"assistant.evaluation.outcome", " , NO_DATA"}}), true},
      {"outcome pass", Attrs({{"assistant.evaluation.outcome", "pass"}}), false},
      {"label Failed", Attrs({{"gen_ai.evaluation.score.label", "Failed"}}), true},
      {"label no_data is not a failure", Attrs({{"gen_ai.evaluation.score.label", "no_data"}}), false},
      {"error.type none", Attrs({{"error.type", "None"}}), false},
      {"error.type unknown", Attrs({{"error.type", "unknown"}}), false},
      {"nothing", Attrs({{"gen_ai.evaluation.name", "relevance"}}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(GenAIEvaluationAttributesFailed(c.attributes.get()), c.failed) << c.label;
}

TEST(SignalsTest, EvaluationCountsAndRisks) {
  records::Span span = MakeSpan("1", "", "x", Attrs({{"gen_ai.evaluation.passed", false}}));
  EXPECT_EQ(GetGenAIEvaluationCounts(span), (EvaluationCounts{1, 1}));
  // Once events carry evaluations, they replace the span's own attributes. The failing result
  // event and the score event count as evaluations. The log event, which has only error.type, does
  // not. That gives {2, 1}, with only one failure although the span's own attribute also fails.
  span.events.push_back({"gen_ai.evaluation.result", {}, Attrs({{"gen_ai.evaluation.passed", "false"}})});
  span.events.push_back({"other", {}, Attrs({{"gen_ai.evaluation.score.value", 0.9}})});
  span.events.push_back({"log", {}, Attrs({{"error.type", "x"}})});
  // Events take precedence over the span's own attributes.
  EXPECT_EQ(GetGenAIEvaluationCounts(span), (EvaluationCounts{2, 1}));
  EXPECT_EQ(GetGenAIEvaluationCounts(MakeSpan("1", "", "x")), (EvaluationCounts{0, 0}));

  // Risk keys match by prefix including its dot, so "gen_ai.securityx" is no security risk.
  const records::Span risky =
      MakeSpan("1", "", "x", Attrs({{"gen_ai.security.prompt_injection", true}, {"gen_ai.privacy.pii", "email"}}));
  EXPECT_TRUE(HasGenAISecurityRiskAttributes(risky));
  EXPECT_TRUE(HasGenAIPrivacyRiskAttributes(risky));
  EXPECT_FALSE(HasGenAISecurityRiskAttributes(MakeSpan("1", "", "x", Attrs({{"gen_ai.securityx", 1}}))));
}

TEST(ModelNamesTest, OrderPlaceholdersAndDuplicates) {
  // Response model "gpt-4o-2024" comes first. "n/a", " NULL " and "<nil>" are placeholders. The
  // second "gpt-4o", from llm.request.model, is dropped as a duplicate. "claude" comes from the
  // other-spelling key "model".
  const records::Span span = MakeSpan("1", "", "x",
                                      Attrs({{"gen_ai.request.model", "gpt-4o, n/a"},
                                             {"gen_ai.response.model", "gpt-4o-2024"},
                                             {"openai.response.model", " NULL "},
                                             {"llm.request.model", "gpt-4o"},
                                             {"model", "<nil>,claude"}}));
  EXPECT_EQ(GetGenAIModelNames(span), (Strings{"gpt-4o-2024", "gpt-4o", "claude"}));
  // The per-key reader keeps duplicates: both request keys give "gpt-4o".
  EXPECT_EQ(GetGenAIModelNamesForKeys(kGenAIRequestModelKeys, span), (Strings{"gpt-4o", "gpt-4o"}));
  EXPECT_TRUE(GetGenAIModelNames(MakeSpan("1", "", "x", Attrs({{"gen_ai.request.model", "Unknown"}}))).empty());

  // A response model anywhere in the trace comes before any request-only model.
  const records::Span first = MakeSpan("1", "", "x", Attrs({{"gen_ai.request.model", "small"}}));
  const records::Span second =
      MakeSpan("2", "", "x", Attrs({{"gen_ai.request.model", "big"}, {"gen_ai.response.model", "big-v2"}}));
  const records::Span third = MakeSpan("3", "", "x", Attrs({{"ai.model.id", "small"}}));
  EXPECT_EQ(GetGenAITraceModelNames({&first, &second, &third}), (Strings{"big-v2", "small", "big"}));
}

TEST(TokenUsageTest, KeysAndTotals) {
  struct Case {
    const char* label;
    json::AttributeMap attributes;
    GenAITokenUsage want;
  };
  // The negative input is rejected, so input falls through to "prompt_tokens" = 7. Between two
  // prompt-token keys, the one listed earlier wins. Output 4.5 with input 1 sums to a total of
  // 5.5. "many" and true parse as nothing and leave zeros.
  const Case cases[] = {
      {"sum without total", Attrs({{"gen_ai.usage.input_tokens", 10}, {"gen_ai.usage.output_tokens", 5}}), {10, 5, 15}},
      {"explicit total", Attrs({{"gen_ai.usage.input_tokens", 10}, {"llm.token_count.total", 20}}), {10, 0, 20}},
      {"text count", Attrs({{"gen_ai.usage.input_tokens", "42"}}), {42, 0, 42}},
      {"negative falls through", Attrs({{"gen_ai.usage.input_tokens", -1}, {"prompt_tokens", 7}}), {7, 0, 7}},
      {"first key wins", Attrs({{"gen_ai.usage.prompt_tokens", 3}, {"openai.usage.prompt_tokens", 9}}), {3, 0, 3}},
      {"legacy spellings", Attrs({{"llm.token_count.completion", 4.5}, {"ai.usage.input_tokens", 1}}), {1, 4.5, 5.5}},
      {"unparsable", Attrs({{"completion_tokens", "many"}, {"total_tokens", true}}), {0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetGenAITokenUsage(MakeSpan("1", "", "x", c.attributes)), c.want) << c.label;
  }
}

}  // namespace
}  // namespace kelvra::genai
