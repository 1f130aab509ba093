#pragma once
// The process-wide logger. Every line goes to standard error, prefixed with
// the local date and time ("2006/01/02 15:04:05 "); standard output belongs
// to the MCP stdio transport alone. Callers put their component tag
// ("[api] ...") at the start of the message.

#include <string_view>

namespace kelvra {

void LogLine(std::string_view message);
void Logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Writes the line and ends the process with status 1 at once.
[[noreturn]] void LogFatal(std::string_view message);
[[noreturn]] void LogFatalf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kelvra
