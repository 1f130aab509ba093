/*
 * Turns the checker's output streams into lines and a short failure text. ReadLines cuts a
 * descriptor's bytes into lines under a length cap. ErrorLines::Add logs one raw line and keeps it
 * once StripColourCodes and IsCheckerNoise have filtered it; Summary joins what is kept.
 */
#include "validator/checker_output.h"

#include <unistd.h>

#include <cerrno>

#include "base/logger.h"
#include "base/strings.h"

namespace kelvra::validator {

void ReadLines(int fd, size_t max_line_bytes, const std::function<void(std::string_view line)>& on_line,
               const std::function<void(size_t length)>& on_too_long) {
  std::string line;
  size_t dropped = 0;  // length of a line being skipped, 0 when none
  // Ends the current line: reports the length of a dropped one, or hands over a kept one with a
  // single trailing carriage return removed.
  auto end_line = [&] {
    if (dropped > 0) {
      on_too_long(dropped);
    } else {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      on_line(line);
    }
    line.clear();
    dropped = 0;
  };
  char buf[64 * 1024];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A read cut short by a signal is retried; any other read error ends the stream like end of
    // file.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buf, static_cast<size_t>(n));
    while (!chunk.empty()) {
      const size_t newline = chunk.find('\n');
      const std::string_view part = chunk.substr(0, newline);
      if (dropped > 0) {
        dropped += part.size();
      } else if (line.size() + part.size() > max_line_bytes) {
        dropped = line.size() + part.size();
        line.clear();
        line.shrink_to_fit();
      } else {
        line.append(part);
      }
      // No newline is left in this chunk, so the line goes on in the next read.
      if (newline == std::string_view::npos) break;
      end_line();
      chunk.remove_prefix(newline + 1);
    }
  }
  // A final line without a newline is still delivered.
  if (!line.empty() || dropped > 0) end_line();
}

std::string StripColourCodes(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (size_t i = 0; i < line.size(); ++i) {
    // Only ESC [ followed by digits and semicolons and ending in m is removed, as in ESC[1;31m; a
    // sequence ending otherwise, such as ESC[2K, is copied through.
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      size_t j = i + 2;
      while (j < line.size() && ((line[j] >= '0' && line[j] <= '9') || line[j] == ';')) ++j;
      if (j < line.size() && line[j] == 'm') {
        i = j;
        continue;
      }
    }
    out += line[i];
  }
  return std::string(TrimSpace(out));
}

bool IsCheckerNoise(std::string_view line) {
  static constexpr std::string_view kNoise[] = {
      "Weaver Registry Live Check",
      "Resolving registry ",
      "Diagnostic report",
      "Total execution time:",
      "\xe2\x84\xb9 To stop the OTLP receiver:",  // ℹ
      "The OTLP receiver will run indefinitely",
      "\xe2\x9c\x94 ",  // heavy check mark and a blank
  };
  for (std::string_view prefix : kNoise) {
    if (StartsWith(line, prefix)) return true;
  }
  return false;
}

void ErrorLines::Add(std::string_view raw_line) {
  // Logged before filtering, so noise still reaches the log.
  Logf("[validator] %.*s", static_cast<int>(raw_line.size()), raw_line.data());
  std::string cleaned = StripColourCodes(raw_line);
  if (cleaned.empty() || IsCheckerNoise(cleaned)) return;
  std::lock_guard lock(mu_);
  if (lines_.size() == kKept) lines_.pop_front();
  lines_.push_back(std::move(cleaned));
}

std::string ErrorLines::Summary() const {
  static constexpr std::string_view kMarks[] = {"\xc3\x97", "\xe2\x94\x82", "\xe2\x80\xa2", " "};  // × │ • blank
  std::lock_guard lock(mu_);
  std::string out;
  for (const std::string& line : lines_) {
    std::string_view rest = line;
    // Repeats until no mark matches, so "× │ msg" becomes "msg" whatever order the marks come in.
    for (bool stripped = true; stripped;) {
      stripped = false;
      for (std::string_view mark : kMarks) {
        if (StartsWith(rest, mark)) {
          rest.remove_prefix(mark.size());
          stripped = true;
        }
      }
    }
    rest = TrimSpace(rest);
    if (rest.empty()) continue;
    if (!out.empty()) out += ' ';
    out.append(rest);
  }
  return out;
}

}  // namespace kelvra::validator
