/*
 * Writes log lines to standard error with a local-time prefix and a trailing newline. A
 * process-wide mutex serializes the writes so concurrent lines never interleave. The fatal
 * variants log and then exit at once.
 */
#include "base/logger.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#include "base/strings.h"

namespace kelvra {
namespace {

std::mutex& LogMutex() {
  static std::mutex mu;
  return mu;
}

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    // A failed or zero-length write abandons the rest of the line silently; short writes are
    // resumed from where they stopped.
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void LogLine(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char prefix[32];
  size_t n = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line(prefix, n);
  line.append(message);
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard<std::mutex> lock(LogMutex());
  WriteAll(STDERR_FILENO, line);
}

void Logf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string message = StrFormatV(fmt, args);
  va_end(args);
  LogLine(message);
}

void LogFatal(std::string_view message) {
  LogLine(message);
  // _Exit skips atexit handlers and static destructors. The line was already written straight to
  // the descriptor, so nothing buffered is lost.
  std::_Exit(1);
}

void LogFatalf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string message = StrFormatV(fmt, args);
  va_end(args);
  LogFatal(message);
}

}  // namespace kelvra
