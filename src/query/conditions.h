#pragma once
// The condition forms shared by the query filters. An unset condition (empty
// text, absent value) always passes.

#include <optional>
#include <string_view>

#include "base/case_fold.h"
#include "base/timestamp.h"

namespace kelvra::store {

// Case-insensitive equality with `want`.
inline bool IncludeText(std::string_view want, std::string_view have) {
  return want.empty() || EqualFold(have, want);
}
// Rejects what IncludeText(unwanted, have) would accept.
inline bool ExcludeText(std::string_view unwanted, std::string_view have) {
  return unwanted.empty() || !EqualFold(have, unwanted);
}

// Equal / strictly greater / strictly less / at least / at most.
template <typename T>
bool InBounds(T value, const std::optional<T>& eq, const std::optional<T>& gt,
              const std::optional<T>& lt, const std::optional<T>& min, const std::optional<T>& max) {
  if (eq && !(value == *eq)) return false;
  if (gt && !(value > *gt)) return false;
  if (lt && !(value < *lt)) return false;
  if (min && !(value >= *min)) return false;
  if (max && !(value <= *max)) return false;
  return true;
}

// after / before are strict bounds, from / to inclusive ones.
inline bool InTimeWindow(Timestamp t, const std::optional<Timestamp>& after,
                         const std::optional<Timestamp>& before, const std::optional<Timestamp>& from,
                         const std::optional<Timestamp>& to) {
  if (after && !(t > *after)) return false;
  if (before && !(t < *before)) return false;
  if (from && !(t >= *from)) return false;
  if (to && !(t <= *to)) return false;
  return true;
}

}  // namespace kelvra::store
