#pragma once
// Base64 as OTLP/JSON carries bytes values and as log bodies show them.

#include <string>
#include <string_view>

namespace kelvra::otlp {

// Standard alphabet with padding.
std::string Base64Encode(std::string_view raw);
// Accepts the standard and the URL-safe alphabet, with or without padding.
// False when the text is not base64.
bool Base64Decode(std::string_view text, std::string& out);

}  // namespace kelvra::otlp
