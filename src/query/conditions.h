#pragma once
// The condition values of the query filters. A condition left unset (empty
// text, absent value) always passes, so a filter made with defaults matches
// every record.

#include <optional>
#include <string>
#include <string_view>

#include "base/case_fold.h"
#include "base/timestamp.h"

namespace kelvra::query {

// Every member has an initializer, so a condition can be written with only the
// parts it sets ({.gt = 3}) without a missing-initializer warning.

// Bounds on a number: exactly `eq`, strictly above `gt`, strictly below
// `lt`, at least `min`, at most `max`. A value must meet every bound set.
template <typename T>
struct Bounds {
  std::optional<T> eq = std::nullopt;
  std::optional<T> gt = std::nullopt;
  std::optional<T> lt = std::nullopt;
  std::optional<T> min = std::nullopt;
  std::optional<T> max = std::nullopt;

  bool Admits(T value) const {
    if (eq && !(value == *eq)) return false;
    if (gt && !(value > *gt)) return false;
    if (lt && !(value < *lt)) return false;
    if (min && !(value >= *min)) return false;
    if (max && !(value <= *max)) return false;
    return true;
  }
  bool operator==(const Bounds&) const = default;
};

// Bounds on an instant: `after` and `before` are strict, `from` and `to`
// inclusive.
struct TimeWindow {
  std::optional<Timestamp> after = std::nullopt;
  std::optional<Timestamp> before = std::nullopt;
  std::optional<Timestamp> from = std::nullopt;
  std::optional<Timestamp> to = std::nullopt;

  bool Admits(Timestamp t) const {
    if (after && !(t > *after)) return false;
    if (before && !(t < *before)) return false;
    if (from && !(t >= *from)) return false;
    if (to && !(t <= *to)) return false;
    return true;
  }
  bool operator==(const TimeWindow&) const = default;
};

// How a text condition compares a record's text with the wanted one.
enum class TextComparison {
  kFoldedEqual,     // equal after Unicode simple case folding
  kExact,           // equal byte for byte
  kFoldedContains,  // contains it after case folding
};

// A wanted text and its unwanted twin: the record's text must compare true
// with `include` and false with `exclude`. The comparison is part of the
// type, so a filter field cannot be given the wrong one.
template <TextComparison kComparison>
struct TextCondition {
  std::string include = {};
  std::string exclude = {};

  static bool Compare(std::string_view have, std::string_view want) {
    if constexpr (kComparison == TextComparison::kFoldedEqual) {
      return EqualFold(have, want);
    } else if constexpr (kComparison == TextComparison::kExact) {
      return have == want;
    } else {
      return ContainsFold(have, want);
    }
  }

  bool Admits(std::string_view have) const {
    return AdmitsWhere([have](std::string_view want) { return Compare(have, want); });
  }

  // For a record that holds many texts (the services of a trace): `found`
  // says whether the record holds a text comparing true with the given one.
  template <typename Found>
  bool AdmitsWhere(Found found) const {
    return (include.empty() || found(std::string_view(include))) &&
           (exclude.empty() || !found(std::string_view(exclude)));
  }

  bool operator==(const TextCondition&) const = default;
};

using FoldedText = TextCondition<TextComparison::kFoldedEqual>;
using ExactText = TextCondition<TextComparison::kExact>;
using ContainedText = TextCondition<TextComparison::kFoldedContains>;

// A wanted value and its unwanted twin, compared exactly.
template <typename T>
struct ValueCondition {
  std::optional<T> include = std::nullopt;
  std::optional<T> exclude = std::nullopt;

  bool Admits(T value) const { return (!include || value == *include) && (!exclude || value != *exclude); }
  bool operator==(const ValueCondition&) const = default;
};

// Case-folded equality with `want`, passing when `want` is empty: the
// include-only texts of the simple metric filter and the MCP trace overview.
inline bool IncludeText(std::string_view want, std::string_view have) { return want.empty() || EqualFold(have, want); }

}  // namespace kelvra::query
