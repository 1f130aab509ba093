#pragma once
// The query-string grammar of the list and filter-values routes: which
// parameters fill which filter field, in which order of precedence.
//
// For a field with key K:
//   equality   filter[K][eq], then filter[K], then K
//   exclusion  filter[K][neq]
//   ranges     range[K][gt], range[K][lt] (strict);
//              range[K][gte], then minK; range[K][lte], then maxK (inclusive)
//   time       time[from], time[to], time[after], time[before]
// Only the first value of a parameter counts and an empty value is absent.
// Nothing here fails: a value that does not parse leaves its field unset.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "net/request.h"
#include "query/filters.h"

namespace kelvra::api {

inline constexpr int kDefaultListLimit = 100;
inline constexpr int kDefaultSuggestionLimit = 20;
inline constexpr int kSpanPreviewsPerTrace = 8;

// The first non-empty of filter[key][eq], filter[key] and the legacy keys.
std::string QueryEqString(const net::Request& r, std::string_view key,
                          std::initializer_list<std::string_view> legacy_keys);

query::TraceSummaryFilter TraceSummaryFilterFromRequest(const net::Request& r);
query::MetricGroupFilter MetricGroupFilterFromRequest(const net::Request& r);
query::LogRecordFilter LogRecordFilterFromRequest(const net::Request& r);

// The arguments of a filter-values route besides its filter.
struct FilterValueRequest {
  std::string field;
  std::string prefix;
  int limit = kDefaultSuggestionLimit;
};
FilterValueRequest FilterValueRequestFrom(const net::Request& r);

}  // namespace kelvra::api
