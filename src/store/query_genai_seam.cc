// The trace queries' side of the GenAI seam: everything is delegated to the
// GenAI analysis module.

#include "store/query_genai_seam.h"

#include "genai/json.h"
#include "genai/signals.h"
#include "genai/trace_summary.h"

namespace kelvra::store {

bool IsGenAISpan(const Span& span) { return genai::IsGenAISpan(span); }

std::shared_ptr<const GenAITraceSummary> BuildGenAITraceSummary(const std::vector<Span>& spans) {
  std::optional<genai::GenAITraceSummary> summary = genai::BuildGenAITraceSummary(spans);
  if (!summary) return nullptr;
  return std::make_shared<const GenAITraceSummary>(std::move(*summary));
}

void WriteJson(json::Writer& w, const GenAITraceSummary& summary) { genai::WriteJson(w, summary); }

}  // namespace kelvra::store
