#pragma once
// How every tool reads its arguments. Wrong types never fail a call: they
// fall back to the tool's default. The schema's minimum and maximum are
// advice to the client; only the rules below are enforced.

#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.h"

namespace kelvra::mcp {

// Numbers above this are cut to it.
inline constexpr int64_t kMaxIntArg = 10000;

// A JSON string as given (untrimmed); anything else is empty.
std::string StringArg(const json::Object& args, std::string_view key);
// A JSON number truncated toward zero; missing, another type or negative
// gives `fallback`; above 10000 gives 10000.
int64_t IntArg(const json::Object& args, std::string_view key, int64_t fallback);
// A JSON boolean; anything else is false.
bool BoolArg(const json::Object& args, std::string_view key);

}  // namespace kelvra::mcp
