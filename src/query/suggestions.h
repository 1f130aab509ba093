#pragma once
// The value suggestions of the filter boxes, shared by the trace, metric and
// log filter-value queries.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/case_fold.h"
#include "base/strings.h"

namespace kelvra::query {

inline constexpr int64_t kDefaultSuggestionLimit = 20;

// Projects every value to a text (trimmed; empty ones skipped), keeps those
// whose lower-cased form starts with the trimmed, lower-cased `prefix`, drops
// case-insensitive repeats (the first spelling in input order wins), sorts by
// lower-cased form in byte order and returns at most `limit` (0 or less: 20).
template <typename T, typename Project>
std::vector<std::string> CollectSuggestionValues(int64_t limit, std::string_view prefix, const std::vector<T>& values,
                                                 Project&& project) {
  if (limit <= 0) limit = kDefaultSuggestionLimit;
  const std::string wanted = ToLowerText(TrimText(prefix));
  std::unordered_set<std::string> seen;
  std::vector<std::pair<std::string, std::string>> picked;  // (lower-cased, as spelled)
  for (const T& value : values) {
    const auto& projected = project(value);  // may be a temporary: keep it alive
    const std::string_view text = TrimText(std::string_view(projected));
    if (text.empty()) continue;
    std::string lower = ToLowerText(text);
    if (!wanted.empty() && !StartsWith(lower, wanted)) continue;
    if (!seen.insert(lower).second) continue;
    picked.emplace_back(std::move(lower), std::string(text));
  }
  std::sort(picked.begin(), picked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  const size_t n = std::min(picked.size(), static_cast<size_t>(limit));
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back(std::move(picked[i].second));
  return out;
}

}  // namespace kelvra::query
