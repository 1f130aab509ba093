#pragma once
// Parses JSON text into a Value tree. Strict: the whole text must be one JSON
// value (white space around it allowed). Nesting deeper than `max_depth`
// arrays and objects is refused, so hostile input cannot exhaust the stack.
// Integers that fit 64 bits stay integers; larger ones become floats. In an
// object a later duplicate key replaces the earlier one.

#include <cstddef>
#include <string_view>

#include "base/status.h"
#include "json/value.h"

namespace kelvra::json {

inline constexpr size_t kDefaultMaxDepth = 64;

// Errors read "invalid JSON: <reason>".
StatusOr<Value> ParseJson(std::string_view text, size_t max_depth = kDefaultMaxDepth);

}  // namespace kelvra::json
