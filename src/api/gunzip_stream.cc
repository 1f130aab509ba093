/*
 * Wraps a ByteSource of gzip bytes as a source of inflated bytes. Each Read fills the caller's
 * buffer from zlib, refills the 64 KiB input block from the source whenever zlib has used it up,
 * and resets zlib between concatenated members.
 */
#include "api/gunzip_stream.h"

#include <algorithm>
#include <string>

namespace kelvra::api {

GunzipStream::GunzipStream(ByteSource compressed) : compressed_(std::move(compressed)) {
  // 16 + MAX_WBITS: gzip framing only.
  ok_ = inflateInit2(&zs_, 16 + MAX_WBITS) == Z_OK;
}

GunzipStream::~GunzipStream() {
  if (ok_) inflateEnd(&zs_);
}

Status GunzipStream::Read(char* buf, size_t max, size_t* n) {
  *n = 0;
  if (!ok_) return Status::Internal("gzip: cannot start decompression");
  zs_.next_out = reinterpret_cast<Bytef*>(buf);
  // avail_out is a uInt, so one call fills at most 1 GiB; a caller that asks for more gets a short
  // read.
  const uInt room = static_cast<uInt>(std::min<size_t>(max, 1u << 30));
  zs_.avail_out = room;
  while (zs_.avail_out > 0) {
    if (zs_.avail_in == 0 && !ended_) {
      size_t got = 0;
      RETURN_IF_ERROR(compressed_(reinterpret_cast<char*>(in_.data()), in_.size(), &got));
      if (got == 0) {
        ended_ = true;
      } else {
        zs_.next_in = in_.data();
        zs_.avail_in = static_cast<uInt>(got);
      }
    }
    if (zs_.avail_in == 0 && ended_) {
      // member_done_ starts true and any_member_ false, so an empty source fails here, as does one
      // that ends inside a member; breaking with nothing written returns *n of 0, which marks the
      // end.
      if (member_done_ && any_member_) break;  // a clean end
      return Status::InvalidArgument("gzip: unexpected end of data");
    }
    if (member_done_) {
      // There is no reset before the first member, since inflateInit2 has just prepared the
      // stream.
      if (any_member_) inflateReset(&zs_);
      member_done_ = false;
      any_member_ = true;
    }
    const int rc = inflate(&zs_, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      member_done_ = true;
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return Status::InvalidArgument(std::string("gzip: ") + (zs_.msg ? zs_.msg : "corrupt data"));
    }
    // Hand out what we have rather than wait for more input.
    if (zs_.avail_out < room && zs_.avail_in == 0) break;
  }
  *n = room - zs_.avail_out;
  return Status::Ok();
}

}  // namespace kelvra::api
