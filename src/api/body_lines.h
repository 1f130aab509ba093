#pragma once
// Splits a streamed body into lines as it arrives, holding at most one line
// (and one read buffer) at a time. Lines end at "\n"; a "\r" before it is
// dropped. A line longer than the limit is not kept: it is skipped up to its
// end and reported, so the lines after it can still be read.

#include <array>
#include <cstddef>
#include <string>

#include "api/byte_source.h"

namespace kelvra::api {

class BodyLines {
 public:
  enum class Next { kLine, kTooLong, kEnd };

  // `max_line_bytes` bounds a line (without its line break); `max_total_bytes`
  // the bytes read from `source` in all.
  BodyLines(ByteSource source, size_t max_line_bytes, size_t max_total_bytes);

  // The next line into `*line` (kLine), a line that was too long (kTooLong,
  // `*line` empty), or the end. An error of the source, or more than
  // `max_total_bytes` (kTooLarge), ends the reading.
  Status Read(std::string* line, Next* next);

  // The number of the line last returned, from 1.
  size_t line_number() const { return line_number_; }
  size_t bytes_read() const { return total_; }

 private:
  Status Fill();

  ByteSource source_;
  const size_t max_line_bytes_;
  const size_t max_total_bytes_;
  std::array<char, 64 * 1024> buf_;
  size_t pos_ = 0;
  size_t len_ = 0;
  bool ended_ = false;
  size_t line_number_ = 0;
  size_t total_ = 0;
};

}  // namespace kelvra::api
