#pragma once
// Reads the protobuf wire format one field at a time, straight from the
// input bytes (no copies; length-delimited payloads are views into the
// input). Every read is bounds-checked: malformed input stops the reader
// with an error status, never a read past the end. Groups are refused.
//
//   PbReader reader(bytes);
//   PbField field;
//   while (reader.Next(field)) { if (field.Is(1, WireType::kLen)) ... }
//   if (!reader.status().ok()) return reader.status();

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace kelvra::otlp {

enum class WireType : uint8_t {
  kVarint = 0,
  kFixed64 = 1,
  kLen = 2,
  kStartGroup = 3,
  kEndGroup = 4,
  kFixed32 = 5,
};

// One field as it came off the wire. A field whose wire type differs from
// the one its number is declared with is treated as unknown by callers (it
// fails the Is() test and is skipped), the way protobuf parsers do.
struct PbField {
  uint32_t number = 0;
  WireType type = WireType::kVarint;
  uint64_t scalar = 0;     // value of a varint, fixed64 or fixed32 field
  std::string_view bytes;  // payload of a length-delimited field

  bool Is(uint32_t n, WireType t) const { return number == n && type == t; }

  bool AsBool() const { return scalar != 0; }
  int32_t AsInt32() const { return static_cast<int32_t>(scalar); }  // int32 and enums
  uint32_t AsUint32() const { return static_cast<uint32_t>(scalar); }
  int64_t AsInt64() const { return static_cast<int64_t>(scalar); }   // int64, sfixed64
  double AsDouble() const { return std::bit_cast<double>(scalar); }  // double (fixed64)
};

class PbReader {
 public:
  explicit PbReader(std::string_view data) : pos_(data.data()), end_(data.data() + data.size()) {}

  // Reads the next field with its value. False at the end of the input or on
  // malformed input; status() tells the two apart.
  bool Next(PbField& field);
  const Status& status() const { return status_; }

 private:
  bool Fail(std::string message);
  // Most varints (tags, lengths, small numbers) are one byte: that case is
  // inline, the rest out of line.
  bool ReadVarint(uint64_t& v) {
    if (pos_ != end_ && static_cast<unsigned char>(*pos_) < 0x80) {
      v = static_cast<unsigned char>(*pos_++);
      return true;
    }
    return ReadVarintSlow(v);
  }
  bool ReadVarintSlow(uint64_t& v);
  bool ReadValue(PbField& field, uint64_t tag);

  const char* pos_;
  const char* end_;
  Status status_;
};

inline bool PbReader::Next(PbField& field) {
  if (pos_ == end_) return false;
  uint64_t tag;
  if (!ReadVarint(tag)) return false;
  // The common cases stay inline: a small field number with a length-
  // delimited value of a one-byte length, a one-byte varint, or a fixed64.
  if (tag >= 8 && tag < (uint64_t{1} << 32) && pos_ != end_) {
    const auto next = static_cast<unsigned char>(*pos_);
    const size_t remaining = static_cast<size_t>(end_ - pos_);
    const auto type = static_cast<WireType>(tag & 7);
    if (type == WireType::kLen && next < 0x80 && next < remaining) {
      ++pos_;
      field.number = static_cast<uint32_t>(tag >> 3);
      field.type = WireType::kLen;
      field.scalar = 0;
      field.bytes = std::string_view(pos_, next);
      pos_ += next;
      return true;
    }
    if ((type == WireType::kVarint && next < 0x80) ||
        (type == WireType::kFixed64 && remaining >= 8 && std::endian::native == std::endian::little)) {
      field.number = static_cast<uint32_t>(tag >> 3);
      field.type = type;
      field.bytes = {};
      if (type == WireType::kVarint) {
        field.scalar = next;
        ++pos_;
      } else {
        std::memcpy(&field.scalar, pos_, sizeof field.scalar);
        pos_ += 8;
      }
      return true;
    }
  }
  return ReadValue(field, tag);
}

// Repeated scalar fields may arrive packed (one length-delimited run) or one
// value per field; these accept either form and append to `out`.
Status AppendFixed64s(const PbField& field, std::vector<uint64_t>& out);
Status AppendDoubles(const PbField& field, std::vector<double>& out);

}  // namespace kelvra::otlp
