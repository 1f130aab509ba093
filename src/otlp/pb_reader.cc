/*
 * Reads protobuf fields off the wire when the inline fast paths in the reader's header do not
 * apply. It handles multi-byte varints, checked decoding for each wire type, and gathering of
 * repeated fixed64 and double fields. Every failure goes through Fail, which records an error
 * prefixed "proto: " and moves the cursor to the end. The next Next call then returns false, and
 * the status stays readable. Length-delimited payloads are views into the input, so the caller's
 * buffer must outlive every PbField taken from it.
 */
#include "otlp/pb_reader.h"

#include <cstring>

#include "base/strings.h"

namespace kelvra::otlp {
namespace {

// A tag is the field number shifted left past three wire-type bits, and field numbers are limited
// to 29 bits.
constexpr uint32_t kMaxFieldNumber = (1u << 29) - 1;

// Reads the bytes least significant first, so the result does not depend on host byte order: bytes
// 08 07 06 05 04 03 02 01 yield 0x0102030405060708.
uint64_t LoadLittleEndian(const char* p, int size) {
  uint64_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

}  // namespace

bool PbReader::Fail(std::string message) {
  status_ = Status::Error("proto: " + std::move(message));
  // Jumping to the end makes every later Next stop at once instead of reading on from the middle
  // of malformed bytes.
  pos_ = end_;
  return false;
}

bool PbReader::ReadVarintSlow(uint64_t& v) {
  v = 0;
  // Each byte carries seven payload bits, so shifts 0, 7, ..., 63 allow at most ten bytes.
  for (int shift = 0; shift < 64; shift += 7) {
    if (pos_ == end_) return Fail("truncated varint");
    const auto byte = static_cast<unsigned char>(*pos_++);
    // The tenth byte may only carry the single remaining bit.
    if (shift == 63 && byte > 1) return Fail("varint overflows 64 bits");
    v |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if (byte < 0x80) return true;
  }
  return Fail("varint overflows 64 bits");
}

bool PbReader::ReadValue(PbField& field, uint64_t tag) {
  // The low three bits are the wire type and the rest is the field number: tag 0x0A is field 1
  // with wire type 2 (length-delimited).
  const uint64_t number = tag >> 3;
  const auto type = static_cast<unsigned>(tag & 7);
  if (number == 0 || number > kMaxFieldNumber)
    return Fail(StrFormat("invalid field number %llu", static_cast<unsigned long long>(number)));
  field.number = static_cast<uint32_t>(number);
  field.type = static_cast<WireType>(type);
  // Both value slots are cleared so a reused PbField never keeps the value of the field read
  // before it.
  field.scalar = 0;
  field.bytes = {};
  const size_t remaining = static_cast<size_t>(end_ - pos_);
  switch (field.type) {
    case WireType::kVarint: return ReadVarint(field.scalar);
    case WireType::kFixed64:
      if (remaining < 8) return Fail(StrFormat("field %u: truncated fixed64", field.number));
      field.scalar = LoadLittleEndian(pos_, 8);
      pos_ += 8;
      return true;
    case WireType::kFixed32:
      if (remaining < 4) return Fail(StrFormat("field %u: truncated fixed32", field.number));
      field.scalar = LoadLittleEndian(pos_, 4);
      pos_ += 4;
      return true;
    case WireType::kLen: {
      uint64_t len;
      if (!ReadVarint(len)) return false;
      const size_t left = static_cast<size_t>(end_ - pos_);
      // The 64-bit length is compared before any narrowing, so a length such as 2^32-1 against a
      // few remaining bytes fails here.
      if (len > left) {
        return Fail(StrFormat("field %u: length %llu exceeds the %zu remaining bytes", field.number,
                              static_cast<unsigned long long>(len), left));
      }
      field.bytes = std::string_view(pos_, static_cast<size_t>(len));
      pos_ += len;
      return true;
    }
    case WireType::kStartGroup:
    case WireType::kEndGroup: return Fail(StrFormat("field %u: groups are not supported", field.number));
  }
  // Wire types 6 and 7 fit in three bits but name no type, so they fall out of the switch to this
  // error.
  return Fail(StrFormat("field %u: invalid wire type %u", field.number, type));
}

// A lone fixed64 field adds one value, and a length-delimited field is a packed run (24 bytes give
// three values). Any other wire type is skipped without error.
Status AppendFixed64s(const PbField& field, std::vector<uint64_t>& out) {
  if (field.type == WireType::kFixed64) {
    out.push_back(field.scalar);
    return Status::Ok();
  }
  if (field.type != WireType::kLen) return Status::Ok();  // mismatched wire type: unknown field
  if (field.bytes.size() % 8 != 0) {
    return Status::Error(
        StrFormat("proto: field %u: packed fixed64 run of %zu bytes", field.number, field.bytes.size()));
  }
  // A length that is not a multiple of 8 has already been rejected, so size / 8 is the exact count
  // added.
  out.reserve(out.size() + field.bytes.size() / 8);
  for (size_t i = 0; i < field.bytes.size(); i += 8) out.push_back(LoadLittleEndian(field.bytes.data() + i, 8));
  return Status::Ok();
}

Status AppendDoubles(const PbField& field, std::vector<double>& out) {
  if (field.type == WireType::kFixed64) {
    out.push_back(field.AsDouble());
    return Status::Ok();
  }
  if (field.type != WireType::kLen) return Status::Ok();
  if (field.bytes.size() % 8 != 0) {
    return Status::Error(
        StrFormat("proto: field %u: packed double run of %zu bytes", field.number, field.bytes.size()));
  }
  out.reserve(out.size() + field.bytes.size() / 8);
  for (size_t i = 0; i < field.bytes.size(); i += 8) {
    out.push_back(std::bit_cast<double>(LoadLittleEndian(field.bytes.data() + i, 8)));
  }
  return Status::Ok();
}

}  // namespace kelvra::otlp
