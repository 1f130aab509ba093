#pragma once
// Sorting a span into one GenAI kind, and the model names and token counts
// it reports under any of the known attribute spellings.

#include <string>
#include <vector>

#include "genai/attribute_values.h"
#include "genai/types.h"
#include "records/records.h"

namespace kelvra::genai {

using records::Span;

// The first value under the operation keys, as written.
std::string GetGenAIOperation(const Span& span);

// A non-blank "gen_ai.step.name" or, failing that, "gen_ai.step.type".
bool IsGenAIStepSpan(const Span& span);

// Whether some span attribute is one the classification, token, model,
// evaluation, risk or inferred-span rules read. Without one, a span
// classifies by its name alone.
bool HasGenAIRelevantAttribute(const json::Object* attributes);

// "tool", "workflow", "retrieval", "llm", "agent" or "genai".
GenAISpanKind ClassifyGenAISpan(const Span& span);

// Classified as a step of the flow graph (any kind but "genai"), and neither
// inferred nor evaluation-only. Does not require IsGenAISpan.
bool IsGenAIFlowNodeSpan(const Span& span);

// Not empty and not a placeholder such as "unknown" or "n/a" (trimmed, any case).
bool IsKnownGenAIModelName(std::string_view name);

// The known model names under `keys`, in key order, duplicates kept.
std::vector<std::string> GetGenAIModelNamesForKeys(KeyList keys, const Span& span);

// Response models, then request models, then the other spellings, each name once.
std::vector<std::string> GetGenAIModelNames(const Span& span);

// The response models of every span, then the request models of every span,
// then the others, each name once: a response model anywhere comes first.
std::vector<std::string> GetGenAITraceModelNames(const std::vector<const Span*>& spans);

// Input and output from their key lists; total from its list, else input + output.
GenAITokenUsage GetGenAITokenUsage(const Span& span);

}  // namespace kelvra::genai
