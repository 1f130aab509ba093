/*
 * Reads typed tool arguments from a JSON object, turning a missing or wrongly typed value into a
 * default instead of an error. IntArg is the only reader that alters a value: it truncates
 * doubles, rejects negatives and caps at kMaxIntArg.
 */
#include "mcp/tool_args.h"

#include <cmath>

namespace kelvra::mcp {

std::string StringArg(const json::Object& args, std::string_view key) {
  const json::Value* v = args.Find(key);
  return v != nullptr && v->IsString() ? v->AsString() : std::string();
}

int64_t IntArg(const json::Object& args, std::string_view key, int64_t fallback) {
  const json::Value* v = args.Find(key);
  if (v == nullptr) return fallback;
  int64_t n = 0;
  if (v->IsInt()) {
    n = v->AsInt();
  } else if (v->IsDouble()) {
    const double d = std::trunc(v->AsDouble());
    // Truncation comes first, so -0.5 becomes -0 and passes as 0, while -1.5 becomes -1 and falls
    // back. The range check before the cast keeps 1e300 out of the int64 conversion.
    if (std::isnan(d) || d < 0) return fallback;
    if (d > static_cast<double>(kMaxIntArg)) return kMaxIntArg;
    n = static_cast<int64_t>(d);
  } else {
    return fallback;
  }
  // Integers that arrive negative fall back here.
  if (n < 0) return fallback;
  return n > kMaxIntArg ? kMaxIntArg : n;
}

bool BoolArg(const json::Object& args, std::string_view key) {
  const json::Value* v = args.Find(key);
  return v != nullptr && v->IsBool() && v->AsBool();
}

}  // namespace kelvra::mcp
