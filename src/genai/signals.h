#pragma once
// Span-level GenAI signals: whether a span is GenAI at all, evaluation
// results and their failure, security and privacy risk markers, and spans a
// backend synthesised for a called service.

#include <cstdint>

#include "json/value.h"
#include "records/records.h"

namespace kelvra::genai {

using records::Span;
using records::SpanEvent;

// A span attribute or resource attribute key starts with "gen_ai.", or the
// span carries an evaluation signal. Allocates nothing: the trace list asks
// this for every stored span under the store's read lock.
bool IsGenAISpan(const Span& span);

// A key starting with "gen_ai.evaluation.", or "gen_ai.evaluations", or
// "assistant.evaluation.outcome".
bool HasGenAIEvaluationAttributes(const json::Object* attributes);
// An event named "gen_ai.evaluation.result" or carrying evaluation attributes.
bool IsGenAIEvaluationEvent(const SpanEvent& event);
bool HasGenAIEvaluationSignal(const Span& span);
// Carries an evaluation and names no operation, tool, agent or retrieval
// source: a judgement about other work, never a call or a flow node itself.
bool IsGenAIEvaluationOnlySpan(const Span& span);

// Whether evaluation attributes report a failure; the first rule that
// decides wins: "gen_ai.evaluation.passed", "assistant.evaluation.outcome",
// "gen_ai.evaluation.score.label", then "error.type".
bool GenAIEvaluationAttributesFailed(const json::Object* attributes);

struct EvaluationCounts {
  int64_t evaluations = 0;
  int64_t failed = 0;
  bool operator==(const EvaluationCounts&) const = default;
};
// Evaluation events and the failed ones among them; without such events, the
// span's own evaluation attributes count as one evaluation.
EvaluationCounts GetGenAIEvaluationCounts(const Span& span);

bool HasGenAISecurityRiskAttributes(const Span& span);  // "gen_ai.security." keys
bool HasGenAIPrivacyRiskAttributes(const Span& span);   // "gen_ai.privacy." keys

// A span synthesised by a backend for a called service (marked through
// "_qx_inferredServiceType", "qx.inferred" or "brevane.inferred").
bool IsInferredGenAISpan(const Span& span);

}  // namespace kelvra::genai
