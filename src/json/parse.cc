/*
 * Turns JSON text into a Value tree: ParseJson has simdjson build its DOM under a depth cap, then
 * Convert walks that DOM recursively, copying each element into the matching Value kind. Object
 * members go through Object::Set, so keys end up sorted and a repeated key keeps its last value.
 */
#include "json/parse.h"

#include <simdjson.h>

#include <cstdint>
#include <limits>
#include <string>

namespace kelvra::json {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

Value Convert(element e) {
  switch (e.type()) {
    case element_type::NULL_VALUE: return Value();
    case element_type::BOOL: return Value(bool(e.get_bool().value_unsafe()));
    case element_type::INT64: return Value(e.get_int64().value_unsafe());
    // Values up to INT64_MAX stay integers; larger ones such as 18446744073709551615 become a
    // double, which can round away the low digits.
    case element_type::UINT64: {
      const uint64_t u = e.get_uint64().value_unsafe();
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return Value(static_cast<int64_t>(u));
      return Value(static_cast<double>(u));
    }
    case element_type::DOUBLE: return Value(e.get_double().value_unsafe());
    case element_type::STRING: return Value(e.get_string().value_unsafe());
    case element_type::ARRAY: {
      Array out;
      simdjson::dom::array items = e.get_array().value_unsafe();
      out.reserve(items.size());
      for (element item : items) out.push_back(Convert(item));
      return Value(std::move(out));
    }
    case element_type::OBJECT: {
      Object out;
      simdjson::dom::object fields = e.get_object().value_unsafe();
      for (auto field : fields) out.Set(std::string(field.key), Convert(field.value));
      return Value(std::move(out));
    }
  }
  return Value();
}

}  // namespace

StatusOr<Value> ParseJson(std::string_view text, size_t max_depth) {
  // A zero depth is raised to one so that a flat document still parses.
  if (max_depth == 0) max_depth = 1;
  simdjson::dom::parser parser;
  // The parser allows one level less than it is given.
  if (auto error = parser.allocate(text.size(), max_depth + 1); error != simdjson::SUCCESS) {
    return Status::Error(std::string("invalid JSON: ") + simdjson::error_message(error));
  }
  element root;
  if (auto error = parser.parse(text.data(), text.size()).get(root); error != simdjson::SUCCESS) {
    return Status::Error(std::string("invalid JSON: ") + simdjson::error_message(error));
  }
  // Convert recurses as deep as the document is nested, and the parser has already held that
  // nesting to the cap.
  return Convert(root);
}

}  // namespace kelvra::json
