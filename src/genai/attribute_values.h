#pragma once
// Reading attribute values written by many instrumentation libraries: texts
// that hold several comma-separated values, lists, numbers stored as text,
// and booleans spelled in several ways.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace kelvra::genai {

using KeyList = std::span<const std::string_view>;

// Calls fn(part) for every text part of `value` until fn returns false:
// a text gives its comma-separated parts, trimmed, empty ones dropped; a
// list gives the parts of its elements in order; a boolean or number gives
// its text form; anything else (null, maps) gives nothing. Returns false
// when fn stopped the walk. Parts are views valid only during the call.
template <typename Fn>
bool ForEachAttributePart(const json::Value& value, Fn&& fn);

// Every part of `value` (see ForEachAttributePart); nothing for null.
std::vector<std::string> SplitAttributeValues(const json::Value* value);

// The first part of the first key (in order) whose value has any part;
// empty when none.
std::string GetFirstAttributeString(const json::Object* attributes, KeyList keys);
// The same as a view into `attributes` or, for numbers and booleans, into
// `scratch`; avoids a copy on hot paths.
std::string_view FirstAttributePart(const json::Object* attributes, KeyList keys, std::string& scratch);

// The first part that is not blank among the values in order; empty when none.
std::string FirstNonBlankString(std::span<const json::Value* const> values);

// A number as a float: integers and floats directly, texts trimmed and
// parsed. Non-finite results are not numbers (they cannot be written out).
std::optional<double> NumericAttributeValue(const json::Value* value);

// The first key (in order) holding a number of 0 or more; negative values
// are skipped so the next key is tried.
std::optional<double> FirstNumericAttributeValue(const json::Object* attributes, KeyList keys);

// A boolean is itself; a text, trimmed, is true for 1, t, T, TRUE, true, True;
// everything else is false.
bool ToBool(const json::Value* value);
// Whether a trimmed text is one of the boolean spellings ToBool accepts
// (true or false ones); sets `out` to its meaning.
bool ParseBoolText(std::string_view text, bool& out);

// Whether some key starts with `prefix` (byte comparison). Keys are sorted,
// so this is a binary search.
bool HasAttributePrefix(const json::Object* attributes, std::string_view prefix);

// The attribute `key` or nullptr; tolerates a map that was never made.
const json::Value* FindAttribute(const json::Object* attributes, std::string_view key);

// The text form of a boolean or number (integers in decimal, floats in the
// shortest form that reads back); empty for other types.
std::string ScalarText(const json::Value& value);

// ---- implementation of the template ----

namespace internal {
template <typename Fn>
bool ForEachCommaPart(std::string_view text, Fn& fn) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view part = text.substr(start, comma - start);
    // Trimmed of ASCII white space.
    while (!part.empty() && (part.front() == ' ' || (part.front() >= '\t' && part.front() <= '\r'))) {
      part.remove_prefix(1);
    }
    while (!part.empty() && (part.back() == ' ' || (part.back() >= '\t' && part.back() <= '\r'))) {
      part.remove_suffix(1);
    }
    if (!part.empty() && !fn(part)) return false;
    start = comma + 1;
  }
  return true;
}
}  // namespace internal

template <typename Fn>
bool ForEachAttributePart(const json::Value& value, Fn&& fn) {
  switch (value.type()) {
    case json::Value::Type::kString: return internal::ForEachCommaPart(value.AsString(), fn);
    case json::Value::Type::kArray:
      for (const json::Value& element : value.AsArray()) {
        if (!ForEachAttributePart(element, fn)) return false;
      }
      return true;
    case json::Value::Type::kBool:
    case json::Value::Type::kInt:
    case json::Value::Type::kDouble: {
      const std::string text = ScalarText(value);
      return text.empty() || fn(std::string_view(text));
    }
    default: return true;
  }
}

}  // namespace kelvra::genai
