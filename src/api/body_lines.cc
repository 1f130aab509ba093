/*
 * Turns a ByteSource into lines: Fill refills the one buffer and counts bytes against the total
 * limit, and Read scans that buffer for "\n", refilling until a line ends or the source gives 0
 * bytes.
 */
#include "api/body_lines.h"

#include <cstring>

#include "base/strings.h"

namespace kelvra::api {

BodyLines::BodyLines(ByteSource source, size_t max_line_bytes, size_t max_total_bytes)
    : source_(std::move(source)), max_line_bytes_(max_line_bytes), max_total_bytes_(max_total_bytes) {}

Status BodyLines::Fill() {
  pos_ = 0;
  len_ = 0;
  size_t n = 0;
  RETURN_IF_ERROR(source_(buf_.data(), buf_.size(), &n));
  if (n == 0) {
    ended_ = true;
    return Status::Ok();
  }
  total_ += n;
  // Checked after counting, so the read that crosses the limit fails whole: with 10-byte reads and
  // a limit of 25, the third read fails.
  if (total_ > max_total_bytes_) {
    return Status::TooLarge(StrFormat("the body is larger than %zu bytes", max_total_bytes_));
  }
  len_ = n;
  return Status::Ok();
}

Status BodyLines::Read(std::string* line, Next* next) {
  line->clear();
  bool too_long = false;
  bool any = false;  // a line has begun (the body does not end before it)
  for (;;) {
    if (pos_ == len_) {
      if (ended_) break;
      RETURN_IF_ERROR(Fill());
      if (ended_) break;
    }
    any = true;
    const char* start = buf_.data() + pos_;
    const size_t avail = len_ - pos_;
    const void* found = std::memchr(start, '\n', avail);
    const size_t take = found ? static_cast<size_t>(static_cast<const char*>(found) - start) : avail;
    if (!too_long) {
      // Once over the limit, bytes are still consumed up to the "\n" but are no longer kept.
      if (line->size() + take > max_line_bytes_ + 1) {  // +1: a "\r" may still be dropped
        too_long = true;
        line->clear();
        line->shrink_to_fit();
      } else {
        line->append(start, take);
      }
    }
    pos_ += take;
    if (found) {
      ++pos_;
      break;
    }
  }
  // Reached only when no byte came before the end, so a final "\n" adds no empty line.
  if (!any) {
    *next = Next::kEnd;
    return Status::Ok();
  }
  ++line_number_;
  if (!too_long && !line->empty() && line->back() == '\r') line->pop_back();
  // Catches a line that used the +1 without a "\r", such as "123456789" with a limit of 8.
  if (!too_long && line->size() > max_line_bytes_) {
    too_long = true;
    line->clear();
  }
  *next = too_long ? Next::kTooLong : Next::kLine;
  return Status::Ok();
}

}  // namespace kelvra::api
