#pragma once
// The text a log record stores for its body.

#include <string>

#include "json/value.h"

namespace kelvra::otlp {

// `body` is the record's body value converted with bytes as base64 text.
// Text stays as it is; null is empty; integers are decimal; booleans "true"
// or "false"; floats the shortest text that reads back the same, with an
// exponent only below 1e-6 or from 1e21 on; a NaN or infinite float gives
// "json: unsupported value: NaN" (or "+Inf", "-Inf"); maps and lists are
// their JSON text ("" when they hold a NaN or infinity).
std::string ValueString(const json::Value& body);

}  // namespace kelvra::otlp
