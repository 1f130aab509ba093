/*
 * Implements the attribute readers declared in attribute_values.h on top of the
 * ForEachAttributePart walk. Lookups over a KeyList try the keys in order and stop at the first
 * that yields something. Texts, lists, booleans and numbers all turn into text parts through that
 * walk, while NumericAttributeValue and ToBool read single values directly. A null map or value
 * gives empty, nullopt or false.
 */
#include "genai/attribute_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/strings.h"
#include "json/writer.h"

namespace kelvra::genai {
namespace {

// A decimal number: an optional sign, digits with an optional fraction, an
// optional exponent. Token counts are written so; "0x10", "inf" and "nan"
// are not counts.
bool ParseDecimal(std::string_view text, double& out) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // Requiring a digit or "." right after the sign rejects "inf" and "nan", which from_chars would
  // accept. "+-5" also fails here, because only one sign is removed.
  if (digits.empty() || !((digits.front() >= '0' && digits.front() <= '9') || digits.front() == '.')) return false;
  // The parser takes a "-" but no "+".
  const char* begin = text.front() == '+' ? text.data() + 1 : text.data();
  const char* end = text.data() + text.size();
  // The whole text must be consumed: "12abc" and "0x10" stop early and fail, and an out-of-range
  // text such as "1e400" sets an error code.
  const auto [stop, ec] = std::from_chars(begin, end, out, std::chars_format::general);
  return ec == std::errc() && stop == end;
}

}  // namespace

const json::Value* FindAttribute(const json::Object* attributes, std::string_view key) {
  return attributes == nullptr ? nullptr : attributes->Find(key);
}

std::string ScalarText(const json::Value& value) {
  switch (value.type()) {
    case json::Value::Type::kBool: return value.AsBool() ? "true" : "false";
    case json::Value::Type::kInt: return std::to_string(value.AsInt());
    case json::Value::Type::kDouble:
      // A non-finite float gives no text, so the walk treats it as having no part.
      return std::isfinite(value.AsDouble()) ? json::FormatDouble(value.AsDouble()) : std::string();
    default: return {};
  }
}

std::vector<std::string> SplitAttributeValues(const json::Value* value) {
  std::vector<std::string> parts;
  if (value == nullptr) return parts;
  ForEachAttributePart(*value, [&parts](std::string_view part) {
    parts.emplace_back(part);
    return true;
  });
  return parts;
}

std::string_view FirstAttributePart(const json::Object* attributes, KeyList keys, std::string& scratch) {
  if (attributes == nullptr) return {};
  for (std::string_view key : keys) {
    const json::Value* value = attributes->Find(key);
    if (value == nullptr) continue;
    std::string_view first;
    bool found = false;
    // The callback stops after one part, so each key contributes at most its first part. A key
    // whose value has no parts, such as null, a map or a blank text, falls through to the next
    // key.
    ForEachAttributePart(*value, [&](std::string_view part) {
      // A number's text lives only during the call; keep a copy.
      scratch.assign(part);
      first = scratch;
      found = true;
      return false;
    });
    if (found) return first;
  }
  return {};
}

std::string GetFirstAttributeString(const json::Object* attributes, KeyList keys) {
  std::string scratch;
  return std::string(FirstAttributePart(attributes, keys, scratch));
}

std::string FirstNonBlankString(std::span<const json::Value* const> values) {
  for (const json::Value* value : values) {
    if (value == nullptr) continue;
    std::string found;
    // Parts are already trimmed and never empty, so the first one is not blank.
    const bool stopped = !ForEachAttributePart(*value, [&found](std::string_view part) {
      found.assign(part);
      return false;
    });
    if (stopped) return found;
  }
  return {};
}

std::optional<double> NumericAttributeValue(const json::Value* value) {
  if (value == nullptr) return std::nullopt;
  double number = 0;
  if (value->IsInt()) {
    number = static_cast<double>(value->AsInt());
  } else if (value->IsDouble()) {
    number = value->AsDouble();
  } else if (value->IsString()) {
    const std::string_view text = TrimSpace(value->AsString());
    // Numbers are short; anything longer is not a count.
    if (text.size() > 64 || !ParseDecimal(text, number)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // Infinite or NaN doubles stored as numbers are refused here; texts never reach this point
  // non-finite.
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

std::optional<double> FirstNumericAttributeValue(const json::Object* attributes, KeyList keys) {
  if (attributes == nullptr) return std::nullopt;
  for (std::string_view key : keys) {
    const std::optional<double> number = NumericAttributeValue(attributes->Find(key));
    // Zero counts as a value. For keys holding -3 and then 120, -3 is skipped and 120 is returned.
    if (number && *number >= 0) return number;
  }
  return std::nullopt;
}

bool ParseBoolText(std::string_view text, bool& out) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  // Exact matches only, so "yes" and "TrUe" match neither list.
  if (std::find(std::begin(kTrue), std::end(kTrue), text) != std::end(kTrue)) {
    out = true;
    return true;
  }
  if (std::find(std::begin(kFalse), std::end(kFalse), text) != std::end(kFalse)) {
    out = false;
    return true;
  }
  return false;
}

bool ToBool(const json::Value* value) {
  if (value == nullptr) return false;
  if (value->IsBool()) return value->AsBool();
  if (!value->IsString()) return false;
  bool parsed = false;
  // "false" parses but yields false, and unparsable text also yields false, so only a true
  // spelling returns true.
  return ParseBoolText(TrimSpace(value->AsString()), parsed) && parsed;
}

bool HasAttributePrefix(const json::Object* attributes, std::string_view prefix) {
  if (attributes == nullptr) return false;
  // The first key not below the prefix is the only candidate that can start with it.
  const auto it =
      std::lower_bound(attributes->begin(), attributes->end(), prefix,
                       [](const json::Object::Entry& e, std::string_view p) { return std::string_view(e.first) < p; });
  // Any key that starts with the prefix sorts at or after it and before every key that does not.
  // For keys "a" and "gen_ai.x" and the prefix "gen_ai.", lower_bound lands on "gen_ai.x".
  return it != attributes->end() && StartsWith(it->first, prefix);
}

}  // namespace kelvra::genai
