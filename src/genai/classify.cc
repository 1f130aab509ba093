/*
 * Sorts a span into one GenAI kind and reads the model names and token counts it reports under
 * several attribute spellings. ClassifyGenAISpan first calls HasGenAIRelevantAttribute. If that
 * check fails, only the span name decides. Otherwise ordered rules run and the first match wins,
 * ending with the model-name and token readers below. The relevance check uses a key table built
 * once, on first use: a sorted vector for binary search and a first-byte table that turns away
 * most unrelated keys with one lookup. The model-name readers drop placeholders and keep the order
 * in which names are first seen.
 */
#include "genai/classify.h"

#include <algorithm>
#include <array>

#include "base/strings.h"
#include "genai/attribute_keys.h"
#include "genai/signals.h"

namespace kelvra::genai {
namespace {

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Case-insensitive (ASCII) search without a lower-cased copy.
bool ContainsFoldAscii(std::string_view text, std::string_view lower_part) {
  // lower_part must already be lower case, because only the bytes of text are folded; an
  // upper-case letter in lower_part can never match. An empty lower_part returns true. Example:
  // text "Call TOOL x" with " tool" fails at i = 0..3 and matches at i = 4, where "TOOL" folds to
  // "tool".
  if (lower_part.size() > text.size()) return false;
  for (size_t i = 0; i + lower_part.size() <= text.size(); ++i) {
    size_t j = 0;
    while (j < lower_part.size()) {
      char c = text[i + j];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != lower_part[j]) break;
      ++j;
    }
    if (j == lower_part.size()) return true;
  }
  return false;
}

// Every key the span-level rules read outside the "gen_ai." namespace,
// sorted for binary search.
struct RelevantKeys {
  // Sorted at the end of the constructor, because std::binary_search in HasGenAIRelevantAttribute
  // depends on that order.
  std::vector<std::string_view> keys;
  bool initials[256] = {};

  RelevantKeys() {
    for (KeyList list : {KeyList(kGenAIOperationKeys), KeyList(kGenAIToolNameKeys), KeyList(kGenAIAgentNameKeys),
                         KeyList(kGenAIRetrievalNameKeys), KeyList(kGenAIResponseModelKeys),
                         KeyList(kGenAIRequestModelKeys), KeyList(kGenAIOtherModelKeys), KeyList(kGenAIInputTokenKeys),
                         KeyList(kGenAIOutputTokenKeys), KeyList(kGenAITotalTokenKeys)}) {
      keys.insert(keys.end(), list.begin(), list.end());
    }
    for (std::string_view key :
         {"assistant.evaluation.outcome"sv, "_qx_inferredServiceType"sv, "qx.inferred"sv, "brevane.inferred"sv}) {
      keys.push_back(key);
    }
    std::sort(keys.begin(), keys.end());
    for (std::string_view key : keys) initials[static_cast<unsigned char>(key.front())] = true;
    // Set by hand so that every "gen_ai." key passes the first-byte filter and reaches the prefix
    // test, whether or not a listed key starts with 'g'.
    initials[static_cast<unsigned char>('g')] = true;
  }
};

bool HasValue(const json::Object* attributes, KeyList keys) {
  std::string scratch;
  return !FirstAttributePart(attributes, keys, scratch).empty();
}

// Appends each non-empty name that out does not yet hold, in the order given. For out {"a"} and
// names {"a", "", "b"}, the result is {"a", "b"}.
void AppendUnique(std::vector<std::string>& out, std::vector<std::string> names) {
  for (std::string& name : names) {
    if (name.empty() || std::find(out.begin(), out.end(), name) != out.end()) continue;
    out.push_back(std::move(name));
  }
}

}  // namespace

bool HasGenAIRelevantAttribute(const json::Object* attributes) {
  // Built once, on the first call; C++ guarantees a single construction of a function-local static
  // even with concurrent callers.
  static const RelevantKeys kRelevant;
  if (attributes == nullptr) return false;
  for (const auto& [key, value] : *attributes) {
    // A key is skipped before any string comparison when its first byte is not the first byte of a
    // listed key and is not 'g'. The flag table is indexed through unsigned char.
    if (key.empty() || !kRelevant.initials[static_cast<unsigned char>(key.front())]) continue;
    // Any "gen_ai." key counts. Otherwise the key must equal a listed key exactly: "gen_aiz"
    // passes the first-byte filter but fails both tests unless it is listed itself.
    if (StartsWith(key, "gen_ai.") ||
        std::binary_search(kRelevant.keys.begin(), kRelevant.keys.end(), std::string_view(key))) {
      return true;
    }
  }
  return false;
}

std::string GetGenAIOperation(const Span& span) {
  return GetFirstAttributeString(span.attributes.get(), kGenAIOperationKeys);
}

bool IsGenAIStepSpan(const Span& span) { return HasValue(span.attributes.get(), kGenAIStepKeys); }

GenAISpanKind ClassifyGenAISpan(const Span& span) {
  // In the name-only path, the leading space in " tool" keeps "toolbox" as genai while "Call tool
  // search" becomes a tool.
  const json::Object* attributes = span.attributes.get();
  // Without any key the rules read, only the name can decide.
  if (!HasGenAIRelevantAttribute(attributes)) return ContainsFoldAscii(span.name, " tool") ? kKindTool : kKindGenAI;
  std::string scratch;
  // Lower-cased once so that spellings such as "Function" or "RETRIEVER" meet the lower-case tests
  // below.
  const std::string op = ToLowerAscii(FirstAttributePart(attributes, kGenAIOperationKeys, scratch));

  // Tool signals run first, so a tool name outranks an operation of "chat". "execute_tool" lands
  // here through its "tool" substring.
  if (HasValue(attributes, kGenAIToolNameKeys) || Contains(op, "tool") || op == "function" ||
      ContainsFoldAscii(span.name, " tool")) {
    return kKindTool;
  }
  // The order of these substring tests matters. An operation holding both "workflow" and "chat" is
  // a workflow, and "invoke_agent" reaches the agent test only because it holds none of the
  // earlier words.
  if (Contains(op, "workflow")) return kKindWorkflow;
  if (Contains(op, "retrieval") || Contains(op, "retriever")) return kKindRetrieval;
  if (op == "llm" || Contains(op, "chat") || Contains(op, "completion") || Contains(op, "embedding") ||
      Contains(op, "generate")) {
    return kKindLLM;
  }
  if (Contains(op, "agent")) return kKindAgent;
  // An agent name makes an agent only when no non-blank step key is present; with a step, the span
  // stays generic genai.
  const bool step = IsGenAIStepSpan(span);
  if (HasValue(attributes, kGenAIAgentNameKeys) && !step) return kKindAgent;
  if (step) return kKindGenAI;
  // As a last resort, a known model name or a positive total makes an LLM span. "prompt_tokens" =
  // "3" gives llm, while a request model of "unknown" is filtered out and leaves genai.
  if (!GetGenAIModelNames(span).empty() || GetGenAITokenUsage(span).total > 0) return kKindLLM;
  return kKindGenAI;
}

bool IsGenAIFlowNodeSpan(const Span& span) {
  if (IsInferredGenAISpan(span) || IsGenAIEvaluationOnlySpan(span)) return false;
  return ClassifyGenAISpan(span) != kKindGenAI;
}

bool IsKnownGenAIModelName(std::string_view name) {
  static constexpr std::string_view kPlaceholders[] = {"unknown", "unknown_model", "n/a", "none", "null", "<nil>"};
  const std::string_view trimmed = TrimSpace(name);
  if (trimmed.empty()) return false;
  return std::none_of(std::begin(kPlaceholders), std::end(kPlaceholders),
                      [trimmed](std::string_view p) { return EqualFoldAscii(trimmed, p); });
}

std::vector<std::string> GetGenAIModelNamesForKeys(KeyList keys, const Span& span) {
  std::vector<std::string> names;
  const json::Object* attributes = span.attributes.get();
  if (attributes == nullptr) return names;
  for (std::string_view key : keys) {
    const json::Value* value = attributes->Find(key);
    if (value == nullptr) continue;
    // Each comma-separated part is tested on its own, so "<nil>,claude" contributes only "claude".
    ForEachAttributePart(*value, [&names](std::string_view part) {
      if (IsKnownGenAIModelName(part)) names.emplace_back(part);
      return true;
    });
  }
  return names;
}

std::vector<std::string> GetGenAIModelNames(const Span& span) {
  std::vector<std::string> names;
  AppendUnique(names, GetGenAIModelNamesForKeys(kGenAIResponseModelKeys, span));
  AppendUnique(names, GetGenAIModelNamesForKeys(kGenAIRequestModelKeys, span));
  AppendUnique(names, GetGenAIModelNamesForKeys(kGenAIOtherModelKeys, span));
  return names;
}

std::vector<std::string> GetGenAITraceModelNames(const std::vector<const Span*>& spans) {
  std::vector<std::string> names;
  // Key groups form the outer loop and spans the inner one, so a response model from any span
  // comes before every request model. Take three spans: the first has request "small", the second
  // has request "big" and response "big-v2", and the third has other-key "small". They give
  // {"big-v2", "small", "big"}.
  for (KeyList keys :
       {KeyList(kGenAIResponseModelKeys), KeyList(kGenAIRequestModelKeys), KeyList(kGenAIOtherModelKeys)}) {
    for (const Span* span : spans) {
      const json::Object* attributes = span->attributes.get();
      if (attributes == nullptr) continue;
      for (std::string_view key : keys) {
        const json::Value* value = attributes->Find(key);
        if (value == nullptr) continue;
        ForEachAttributePart(*value, [&names](std::string_view part) {
          if (IsKnownGenAIModelName(part) && std::find(names.begin(), names.end(), part) == names.end()) {
            names.emplace_back(part);
          }
          return true;
        });
      }
    }
  }
  return names;
}

GenAITokenUsage GetGenAITokenUsage(const Span& span) {
  const json::Object* attributes = span.attributes.get();
  GenAITokenUsage usage;
  usage.input = FirstNumericAttributeValue(attributes, kGenAIInputTokenKeys).value_or(0);
  usage.output = FirstNumericAttributeValue(attributes, kGenAIOutputTokenKeys).value_or(0);
  // The sum is only a fallback: an explicit total is kept even when it differs, so input 10 with
  // total 20 and no output gives {10, 0, 20}. A missing input or output counts as 0.
  usage.total = FirstNumericAttributeValue(attributes, kGenAITotalTokenKeys).value_or(usage.input + usage.output);
  return usage;
}

}  // namespace kelvra::genai
