#pragma once
// Bounded gzip decompression of a whole request body. Concatenated gzip
// members are read one after the other, as one stream.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/status.h"

namespace kelvra::ingest {

// Decompresses `in` into `*out`, refusing to produce more than `max_output`
// bytes, so a small hostile body cannot claim unbounded memory. A bad or
// truncated first header fails with "gzip reader: ..." ("gzip reader: EOF"
// for an empty body, "gzip reader: gzip: invalid header" for data that is
// not gzip); damage further on fails with "gzip: invalid checksum",
// "flate: corrupt input" or "unexpected EOF". Damaged input fails with
// kInvalidArgument, output past the limit with kTooLarge, and zlib's own
// failures (no memory) with kInternal.
Status Gunzip(std::string_view in, size_t max_output, std::string* out);

}  // namespace kelvra::ingest
