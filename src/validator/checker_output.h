#pragma once
// Reading the checker's two output streams.
//
// ReadLines drains a descriptor line by line until end of file. A line
// longer than `max_line_bytes` is reported and skipped while the stream
// keeps being drained, so a child never blocks on a full pipe.
//
// ErrorLines keeps the last 8 meaningful error lines, cleaned of colour
// codes and of the checker's progress noise, for the failure message of a
// run that never became healthy. Safe from any thread.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace kelvra::validator {

void ReadLines(int fd, size_t max_line_bytes, const std::function<void(std::string_view line)>& on_line,
               const std::function<void(size_t length)>& on_too_long);

// The line without terminal colour sequences (ESC [ digits and ; m), trimmed.
std::string StripColourCodes(std::string_view line);
// Progress lines of the checker that carry no error.
bool IsCheckerNoise(std::string_view cleaned_line);

class ErrorLines {
 public:
  static constexpr size_t kKept = 8;

  // Logs the raw line as "[validator] ..." and keeps its cleaned form unless
  // it is empty or noise.
  void Add(std::string_view raw_line);
  // The kept lines without leading "×", "│", "•" and blanks, joined by blanks.
  std::string Summary() const;

 private:
  mutable std::mutex mu_;
  std::deque<std::string> lines_;
};

}  // namespace kelvra::validator
