/*
 * Derives span-level GenAI signals from attribute maps and events: whether a span is GenAI, its
 * evaluations and how many failed, risk key prefixes, and whether a backend synthesised it. Small
 * helpers read one attribute each. FirstPartLower and HasValue take its first non-blank part, and
 * OneOf matches text against fixed word arrays. The evaluation checks build on one another: events
 * are judged by their attributes or name, HasGenAIEvaluationSignal combines span attributes with
 * events, and IsGenAISpan and IsGenAIEvaluationOnlySpan use that signal. Every function reads only
 * the span it is given and keeps no state.
 */
#include "genai/signals.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "base/strings.h"
#include "genai/attribute_keys.h"
#include "genai/attribute_values.h"

namespace kelvra::genai {
namespace {

// The map may hold no object, so callees get a possibly null pointer; HasGenAIEvaluationAttributes
// checks for that explicitly.
const json::Object* Attrs(const json::AttributeMap& m) { return m.get(); }

// The first non-blank part of the attribute, lower-cased (ASCII).
std::string FirstPartLower(const json::Object* attributes, std::string_view key) {
  const json::Value* value = FindAttribute(attributes, key);
  // Wraps the single value pointer as a one-element span so that the list helper
  // FirstNonBlankString can be reused for one key.
  return ToLowerAscii(FirstNonBlankString(std::span<const json::Value* const>(&value, 1)));
}

template <size_t N>
bool OneOf(std::string_view text, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), text) != words.end();
}

bool HasValue(const json::Object* attributes, KeyList keys) {
  // FirstAttributePart is given a scratch buffer, but only whether the returned part is non-empty
  // matters here.
  std::string scratch;
  return !FirstAttributePart(attributes, keys, scratch).empty();
}

// The inferred-service marker of one attribute map, in its text form.
bool HasInferredServiceType(const json::Object* attributes) {
  static constexpr std::array kInferredTypes = {"_qx_llm"sv, "database"sv, "_qx_pubsub"sv, "_qx_service"sv};
  const json::Value* value = FindAttribute(attributes, "_qx_inferredServiceType");
  if (value == nullptr) return false;
  // A non-string value is compared through its ScalarText form. The text is trimmed of surrounding
  // space, but the match stays case-sensitive.
  const std::string text = value->IsString() ? value->AsString() : ScalarText(*value);
  return OneOf(TrimSpace(text), kInferredTypes);
}

}  // namespace

bool HasGenAIEvaluationAttributes(const json::Object* attributes) {
  if (attributes == nullptr) return false;
  return HasAttributePrefix(attributes, "gen_ai.evaluation.") || attributes->Contains("gen_ai.evaluations") ||
         attributes->Contains("assistant.evaluation.outcome");
}

bool IsGenAIEvaluationEvent(const SpanEvent& event) {
  return event.name == "gen_ai.evaluation.result" || HasGenAIEvaluationAttributes(Attrs(event.attributes));
}

bool HasGenAIEvaluationSignal(const Span& span) {
  if (HasGenAIEvaluationAttributes(Attrs(span.attributes))) return true;
  return std::any_of(span.events.begin(), span.events.end(), IsGenAIEvaluationEvent);
}

bool IsGenAISpan(const Span& span) {
  return HasAttributePrefix(Attrs(span.attributes), "gen_ai.") ||
         HasAttributePrefix(Attrs(span.resource.attributes), "gen_ai.") || HasGenAIEvaluationSignal(span);
}

bool IsGenAIEvaluationOnlySpan(const Span& span) {
  if (!HasGenAIEvaluationSignal(span)) return false;
  const json::Object* attributes = Attrs(span.attributes);
  return !HasValue(attributes, kGenAIOperationKeys) && !HasValue(attributes, kGenAIToolNameKeys) &&
         !HasValue(attributes, kGenAIAgentNameKeys) && !HasValue(attributes, kGenAIRetrievalNameKeys);
}

bool GenAIEvaluationAttributesFailed(const json::Object* attributes) {
  if (const json::Value* passed = FindAttribute(attributes, "gen_ai.evaluation.passed")) {
    // A boolean "passed" decides at once. A string decides only when ParseBoolText accepts it; any
    // other value falls through to the outcome rules.
    if (passed->IsBool()) return !passed->AsBool();
    bool meaning = false;
    if (passed->IsString() && ParseBoolText(TrimSpace(passed->AsString()), meaning)) return !meaning;
  }
  static constexpr std::array kFailedOutcomes = {"fail"sv, "error"sv, "failed"sv, "no_data"sv};
  // "no_data" counts as a failed outcome here, but not as a failed score label below.
  if (OneOf(FirstPartLower(attributes, "assistant.evaluation.outcome"), kFailedOutcomes)) return true;
  static constexpr std::array kFailedLabels = {"fail"sv, "error"sv, "failed"sv};
  if (OneOf(FirstPartLower(attributes, "gen_ai.evaluation.score.label"), kFailedLabels)) return true;
  static constexpr std::array kNoError = {""sv, "unknown"sv, "none"sv};
  // This is the last rule. The first part of error.type is lower-cased, and anything but "",
  // "unknown" or "none" means failure. For example, "Timeout" becomes "timeout" and fails, while
  // "None" passes.
  return !OneOf(FirstPartLower(attributes, "error.type"), kNoError);
}

EvaluationCounts GetGenAIEvaluationCounts(const Span& span) {
  EvaluationCounts counts;
  for (const SpanEvent& event : span.events) {
    if (!IsGenAIEvaluationEvent(event)) continue;
    ++counts.evaluations;
    if (GenAIEvaluationAttributesFailed(Attrs(event.attributes))) ++counts.failed;
  }
  // Events take precedence. When any evaluation event exists, the span's own evaluation attributes
  // are not added, so two events plus span attributes count 2, not 3.
  if (counts.evaluations > 0) return counts;
  if (HasGenAIEvaluationAttributes(Attrs(span.attributes))) {
    // The span's own attributes count as exactly one evaluation, failed or not.
    return {1, GenAIEvaluationAttributesFailed(Attrs(span.attributes)) ? 1 : 0};
  }
  return {};
}

bool HasGenAISecurityRiskAttributes(const Span& span) {
  return HasAttributePrefix(Attrs(span.attributes), "gen_ai.security.");
}

bool HasGenAIPrivacyRiskAttributes(const Span& span) {
  return HasAttributePrefix(Attrs(span.attributes), "gen_ai.privacy.");
}

bool IsInferredGenAISpan(const Span& span) {
  const json::Object* resource = Attrs(span.resource.attributes);
  const json::Object* own = Attrs(span.attributes);
  // The service-type marker on either the resource or the span itself is enough.
  if (HasInferredServiceType(resource) || HasInferredServiceType(own)) return true;
  return ToBool(FindAttribute(resource, "qx.inferred")) || ToBool(FindAttribute(own, "qx.inferred")) ||
         ToBool(FindAttribute(resource, "brevane.inferred")) || ToBool(FindAttribute(own, "brevane.inferred"));
}

}  // namespace kelvra::genai
