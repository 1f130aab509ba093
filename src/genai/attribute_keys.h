/*
 * Lists, for each GenAI fact, the attribute keys that different instrumentation conventions use
 * for it. The facts are the operation, tool, agent and retrieval names, three kinds of model,
 * input, output and total token counts, and the step. Each list is a std::array of string_view, so
 * it passes as the KeyList span that the lookups in attribute_values.h take, and those lookups
 * stop at the first key that yields a value. Order within a list therefore decides precedence: a
 * span holding both gen_ai.usage.input_tokens and prompt_tokens reports the former. Response,
 * request and other model keys are kept in separate lists so a caller can prefer one kind.
 */
#pragma once
// The attribute names under which instrumentation libraries record GenAI
// facts. Each list is searched in order; the first key that yields a value wins.

#include <array>
#include <string_view>

namespace kelvra::genai {

using namespace std::string_view_literals;

// openinference.span.kind comes last, so its value serves as the operation only when no other
// operation key yields one.
inline constexpr std::array kGenAIOperationKeys = {"gen_ai.operation.name"sv, "gen_ai.operation"sv, "llm.operation"sv,
                                                   "openinference.span.kind"sv};
inline constexpr std::array kGenAIToolNameKeys = {"gen_ai.tool.name"sv, "tool.name"sv, "ai.tool.name"sv,
                                                  "openinference.tool.name"sv};
inline constexpr std::array kGenAIAgentNameKeys = {"gen_ai.agent.name"sv, "agent.name"sv, "ai.agent.name"sv};
inline constexpr std::array kGenAIRetrievalNameKeys = {"gen_ai.retrieval.source"sv, "gen_ai.retrieval.source.name"sv,
                                                       "gen_ai.data_source.name"sv, "retrieval.source"sv,
                                                       "retrieval.source.name"sv,   "data_source.name"sv};
inline constexpr std::array kGenAIResponseModelKeys = {"gen_ai.response.model"sv, "openai.response.model"sv};
inline constexpr std::array kGenAIRequestModelKeys = {"gen_ai.request.model"sv, "llm.request.model"sv,
                                                      "openai.request.model"sv};
inline constexpr std::array kGenAIOtherModelKeys = {"llm.model_name"sv, "ai.model.id"sv, "model"sv};
inline constexpr std::array kGenAIInputTokenKeys = {"gen_ai.usage.input_tokens"sv, "gen_ai.usage.prompt_tokens"sv,
                                                    "llm.token_count.prompt"sv,    "openai.usage.prompt_tokens"sv,
                                                    "ai.usage.input_tokens"sv,     "prompt_tokens"sv};
inline constexpr std::array kGenAIOutputTokenKeys = {"gen_ai.usage.output_tokens"sv, "gen_ai.usage.completion_tokens"sv,
                                                     "llm.token_count.completion"sv, "openai.usage.completion_tokens"sv,
                                                     "ai.usage.output_tokens"sv,     "completion_tokens"sv};
inline constexpr std::array kGenAITotalTokenKeys = {"gen_ai.usage.total_tokens"sv, "llm.token_count.total"sv,
                                                    "openai.usage.total_tokens"sv, "ai.usage.total_tokens"sv,
                                                    "total_tokens"sv};
inline constexpr std::array kGenAIStepKeys = {"gen_ai.step.name"sv, "gen_ai.step.type"sv};

}  // namespace kelvra::genai
