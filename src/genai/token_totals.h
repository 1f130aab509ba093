#pragma once
// Which spans' token usage counts toward a trace's totals.
//
// Agent frameworks record the usage of a whole run on the agent span as well
// as on each model call inside it, so summing every span counts the same
// tokens twice. A span's usage counts only when no GenAI span below it (at
// any depth) carries usage of its own; traces without such aggregates sum
// every GenAI span as before. Evaluation spans below do not count as usage
// below: a judge's tokens are its own, not part of what it judged.

#include <vector>

#include "genai/span_facts.h"
#include "records/records.h"

namespace kelvra::genai {

// Sets counted_tokens of each facts entry (one per span, same order): the
// span's own tokens, or zero when a GenAI descendant carries usage.
void SetCountedTokens(const std::vector<records::Span>& spans, std::vector<SpanFacts>& facts);

}  // namespace kelvra::genai
