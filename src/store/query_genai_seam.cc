// Placeholder side of the GenAI seam (see query_genai_seam.h): until the
// GenAI analysis module is linked in, nothing is classified as GenAI. Delete
// this file when that module defines these functions.

#include "store/query_genai_seam.h"

namespace kelvra::store {

bool IsGenAISpan(const Span&) { return false; }

std::shared_ptr<const GenAITraceSummary> BuildGenAITraceSummary(const std::vector<Span>&) {
  return nullptr;
}

// Unreachable while BuildGenAITraceSummary returns null.
void WriteJson(json::Writer& w, const GenAITraceSummary&) { w.Null(); }

}  // namespace kelvra::store
