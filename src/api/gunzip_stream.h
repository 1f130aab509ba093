#pragma once
// Decompresses a gzip stream as it is read, for bodies too long to hold
// whole. Concatenated gzip members are read one after the other. The caller
// bounds how much it reads in all (a small body can inflate enormously).

#include <zlib.h>

#include <array>
#include <cstddef>

#include "api/byte_source.h"

namespace kelvra::api {

class GunzipStream {
 public:
  explicit GunzipStream(ByteSource compressed);
  ~GunzipStream();
  GunzipStream(const GunzipStream&) = delete;
  GunzipStream& operator=(const GunzipStream&) = delete;

  // A ByteSource over the decompressed bytes. Errors read "gzip: ..."; an
  // empty or truncated stream is "gzip: unexpected end of data". Damaged
  // data fails with kInvalidArgument; errors of the source pass unchanged.
  Status Read(char* buf, size_t max, size_t* n);

 private:
  ByteSource compressed_;
  z_stream zs_{};
  bool ok_ = false;
  bool ended_ = false;       // input is over
  bool member_done_ = true;  // between members (or before the first)
  bool any_member_ = false;
  std::array<unsigned char, 64 * 1024> in_;
};

}  // namespace kelvra::api
