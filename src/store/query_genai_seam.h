#pragma once
// The seam between the trace queries and the GenAI trace analysis (src/genai).
// The trace list asks whether a span is a GenAI span; the trace detail asks
// for the GenAI summary of a trace and writes it.

#include <memory>
#include <vector>

#include "json/writer.h"
#include "store/query_types.h"
#include "store/records.h"

namespace kelvra::store {

// Cheap and allocation-free: asked for every span under the store's read lock.
bool IsGenAISpan(const Span& span);

// The GenAI summary of one trace's spans (arrival order); null when the
// trace has no GenAI span. Its span-id lists are capped by
// "MAX_FLOW_NODE_SPAN_LIST_SIZE" (read on every call).
std::shared_ptr<const GenAITraceSummary> BuildGenAITraceSummary(const std::vector<Span>& spans);

void WriteJson(json::Writer& w, const GenAITraceSummary& summary);

}  // namespace kelvra::store
