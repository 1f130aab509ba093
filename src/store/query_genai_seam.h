#pragma once
// The seam between the trace queries and the GenAI trace analysis, which is
// built as its own module. The trace list asks whether a span is a GenAI
// span; the trace detail asks for the GenAI summary of a trace and writes it.
//
// Until the analysis is linked in, query_genai_seam.cc answers "no GenAI"
// for everything: no span is flagged and no trace carries a summary. The
// analysis module replaces that file by defining these three functions and
// the GenAITraceSummary type.

#include <memory>
#include <vector>

#include "json/writer.h"
#include "store/query_types.h"
#include "store/records.h"

namespace kelvra::store {

bool IsGenAISpan(const Span& span);

// The GenAI summary of one trace's spans (arrival order); null when the
// trace has no GenAI span.
std::shared_ptr<const GenAITraceSummary> BuildGenAITraceSummary(const std::vector<Span>& spans);

void WriteJson(json::Writer& w, const GenAITraceSummary& summary);

}  // namespace kelvra::store
