#pragma once
// Small text helpers shared by every module.

#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra {

// Trims ASCII white space (blank, tab, line breaks, vertical tab, form feed).
std::string_view TrimSpace(std::string_view s);
std::string ToLowerAscii(std::string_view s);
bool EqualFoldAscii(std::string_view a, std::string_view b);
bool StartsWith(std::string_view s, std::string_view prefix);
bool EndsWith(std::string_view s, std::string_view suffix);
std::vector<std::string> Split(std::string_view s, char sep);

// printf into a std::string.
std::string StrFormat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string StrFormatV(const char* fmt, va_list args);

// A double-quoted text with escapes for quotes, backslashes, control
// characters and invalid UTF-8, as error messages quote raw input.
std::string Quote(std::string_view s);

// Reads an environment variable; empty when unset.
std::string GetEnv(const char* name);
// True when the variable is set at all (even to the empty text).
bool HasEnv(const char* name);
// True for 1, y, on, yes and true (after trimming, in any letter case).
bool IsTrueWord(std::string_view value);
// Boolean environment value: trimmed and lower-cased, one of 1, y, on, yes, true.
bool EnvBool(const char* name);

}  // namespace kelvra
