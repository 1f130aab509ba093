#pragma once
// Case-insensitive text comparison for the query filters. Equality uses
// Unicode simple case folding per code point; "contains" lower-cases both
// sides per code point and looks for a substring. Both take a fast path when
// the texts are ASCII. Invalid UTF-8 bytes count as U+FFFD.

#include <string>
#include <string_view>

namespace kelvra {

// True when the texts are equal under simple case folding ("Straße" does not
// equal "STRASSE", "ÄRGER" equals "ärger").
bool EqualFold(std::string_view a, std::string_view b);

// The text with every code point lower-cased (invalid bytes become U+FFFD).
std::string ToLowerText(std::string_view s);

// `s` without leading and trailing white space (Unicode White_Space, which
// includes the ASCII blanks, no-break space and the ideographic space).
std::string_view TrimText(std::string_view s);

// True when the lower-cased `text` contains the lower-cased `needle`.
bool ContainsFold(std::string_view text, std::string_view needle);

}  // namespace kelvra
