/*
 * Inflates a gzip body with zlib into a buffer that doubles as needed but never exceeds max_output
 * + 1 bytes, so producing that one extra byte detects an over-limit body without inflating the
 * rest. Each member's fixed header is checked first; inflate, in gzip-only mode, parses the rest
 * and checks each trailer. After a member ends, remaining bytes must begin another member, and the
 * stream is reset for it. Every failure clears *out.
 */
#include "ingest/gzip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "base/strings.h"

namespace kelvra::ingest {
namespace {

// Magic (2 bytes), method, flags, mtime (4), extra flags and OS.
constexpr size_t kGzipHeaderSize = 10;
constexpr size_t kInitialOutput = 64u << 10;

// Checks the fixed part of a member header; inflate parses the rest.
Status CheckMemberHeader(std::string_view in) {
  if (in.empty()) return Status::InvalidArgument("EOF");
  if (in.size() < kGzipHeaderSize) return Status::InvalidArgument("unexpected EOF");
  // The gzip magic bytes, then method 8, deflate.
  if (static_cast<unsigned char>(in[0]) != 0x1f || static_cast<unsigned char>(in[1]) != 0x8b || in[2] != 8)
    return Status::InvalidArgument("gzip: invalid header");
  return Status::Ok();
}

Status InflateError(int code, const z_stream& stream) {
  // zlib reports a CRC-32 or length trailer mismatch as Z_DATA_ERROR with these messages, which
  // become the checksum error.
  if (code == Z_DATA_ERROR && stream.msg &&
      (std::strcmp(stream.msg, "incorrect data check") == 0 || std::strcmp(stream.msg, "incorrect length check") == 0))
    return Status::InvalidArgument("gzip: invalid checksum");
  if (code == Z_DATA_ERROR) return Status::InvalidArgument("flate: corrupt input");
  if (code == Z_MEM_ERROR) return Status::Internal("gzip: out of memory");
  return Status::Internal(StrFormat("gzip: inflate error %d", code));
}

class Inflater {
 public:
  // 16 + MAX_WBITS accepts a gzip wrapper only, with the largest window.
  Inflater() { ok_ = inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK; }
  ~Inflater() {
    if (ok_) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  bool ok() const { return ok_; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

}  // namespace

Status Gunzip(std::string_view in, size_t max_output, std::string* out) {
  out->clear();
  if (Status s = CheckMemberHeader(in); !s.ok()) return s.Wrap("gzip reader");
  Inflater inflater;
  if (!inflater.ok()) return Status::Internal("gzip reader: cannot start inflate");
  z_stream& z = inflater.stream();

  // SIZE_MAX stays as is because adding one would wrap to zero; max_output 5 gives cap 6.
  const size_t cap = max_output == SIZE_MAX ? max_output : max_output + 1;  // one byte more reveals overflow
  size_t produced = 0;
  // A 1 KiB body with a 1 MiB limit starts at 64 KiB; with limit 5 it starts at 6 bytes.
  out->resize(std::min(cap, std::max(kInitialOutput, in.size() * 2)));
  size_t consumed = 0;
  while (true) {
    if (produced == out->size()) {
      // A full buffer of cap bytes already holds the extra byte, so the limit is exceeded.
      if (produced > max_output) break;
      out->resize(std::min(cap, out->size() * 2));
    }
    size_t in_left = in.size() - consumed;
    size_t out_left = out->size() - produced;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + consumed));
    // avail_in and avail_out are uInt, so longer spans are fed over several passes.
    z.avail_in = static_cast<uInt>(std::min<size_t>(in_left, UINT_MAX));
    z.next_out = reinterpret_cast<Bytef*>(out->data() + produced);
    z.avail_out = static_cast<uInt>(std::min<size_t>(out_left, UINT_MAX));
    const uInt avail_in_before = z.avail_in;
    const uInt avail_out_before = z.avail_out;
    int code = inflate(&z, Z_NO_FLUSH);
    consumed += avail_in_before - z.avail_in;
    produced += avail_out_before - z.avail_out;
    if (produced > max_output) break;
    if (code == Z_STREAM_END) {
      std::string_view rest = in.substr(consumed);
      if (rest.empty()) {
        out->resize(produced);
        return Status::Ok();
      }
      // Another member follows (or trailing bytes that are not one).
      if (Status s = CheckMemberHeader(rest); !s.ok()) {
        out->clear();
        return s;
      }
      inflateReset(&z);
      continue;
    }
    // Z_BUF_ERROR means inflate made no progress; Z_OK with all input used and output room left
    // means it waits for input that will not come.
    if (code == Z_BUF_ERROR || (code == Z_OK && consumed == in.size() && z.avail_out != 0)) {
      // No progress possible: the input ended inside a member.
      if (consumed == in.size()) {
        out->clear();
        return Status::InvalidArgument("unexpected EOF");
      }
      continue;  // only the output was full
    }
    if (code != Z_OK) {
      out->clear();
      return InflateError(code, z);
    }
  }
  // Reached only through the breaks, once produced passed max_output.
  out->clear();
  return Status::TooLarge(StrFormat("gzip: decompressed body exceeds the limit of %zu bytes", max_output));
}

}  // namespace kelvra::ingest
