#include "genai/token_totals.h"

#include <string_view>
#include <unordered_map>

namespace kelvra::genai {
namespace {

// An evaluation's usage is the judge's own work, never a share of the span
// it evaluates, so it does not make that span an aggregate.
bool CarriesUsage(const SpanFacts& f) {
  return f.is_genai && !f.evaluation_only && (f.tokens.input != 0 || f.tokens.output != 0 || f.tokens.total != 0);
}

}  // namespace

void SetCountedTokens(const std::vector<records::Span>& spans, std::vector<SpanFacts>& facts) {
  std::unordered_map<std::string_view, size_t> index_of;
  index_of.reserve(spans.size());
  // A repeated span id keeps its first span, as elsewhere in the analysis.
  for (size_t i = 0; i < spans.size(); ++i) index_of.try_emplace(spans[i].span_id, i);

  // Marks every ancestor of each usage-carrying span. A walk stops at an
  // ancestor already marked (its own ancestors are marked too), so each span
  // is marked once and a parent cycle cannot loop.
  std::vector<bool> usage_below(spans.size(), false);
  for (size_t i = 0; i < spans.size(); ++i) {
    if (!CarriesUsage(facts[i])) continue;
    const records::Span* span = &spans[i];
    while (!span->parent_span_id.empty()) {
      const auto parent = index_of.find(span->parent_span_id);
      if (parent == index_of.end() || usage_below[parent->second]) break;
      usage_below[parent->second] = true;
      span = &spans[parent->second];
    }
  }
  for (size_t i = 0; i < spans.size(); ++i) {
    facts[i].counted_tokens = usage_below[i] ? GenAITokenUsage{} : facts[i].tokens;
  }
}

}  // namespace kelvra::genai
