/*
 * Appends protobuf fields to the caller's string, each one a varint tag followed by its value.
 * BeginMessage writes a one-byte length placeholder and pushes its offset on a stack. EndMessage
 * pops the offset and measures everything written since. When the length needs more varint bytes,
 * it inserts them in front of the contents and writes the length. Messages therefore close
 * innermost first, with one EndMessage per BeginMessage.
 */
#include "otlp/pb_writer.h"

#include <bit>

namespace kelvra::otlp {
namespace {

// Counts 7-bit groups: 127 takes one byte, 128 takes two, 16384 takes three.
size_t VarintSize(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

}  // namespace

// Low seven bits go first, with the high bit marking that more follow: 300 becomes 0xAC 0x02.
void PbWriter::RawVarint(uint64_t v) {
  while (v >= 0x80) {
    out_ += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out_ += static_cast<char>(v);
}

// Writes the low byte first, the little-endian order the reader's LoadLittleEndian expects.
void PbWriter::RawFixed(uint64_t v, int size) {
  for (int i = 0; i < size; ++i) out_ += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void PbWriter::Tag(uint32_t field, WireType type) {
  RawVarint((static_cast<uint64_t>(field) << 3) | static_cast<uint64_t>(type));
}

void PbWriter::Varint(uint32_t field, uint64_t v) {
  Tag(field, WireType::kVarint);
  RawVarint(v);
}

void PbWriter::Fixed64(uint32_t field, uint64_t v) {
  Tag(field, WireType::kFixed64);
  RawFixed(v, 8);
}

void PbWriter::Fixed32(uint32_t field, uint32_t v) {
  Tag(field, WireType::kFixed32);
  RawFixed(v, 4);
}

void PbWriter::Double(uint32_t field, double v) { Fixed64(field, std::bit_cast<uint64_t>(v)); }

void PbWriter::Bytes(uint32_t field, std::string_view v) {
  Tag(field, WireType::kLen);
  RawVarint(v.size());
  out_.append(v);
}

void PbWriter::PackedFixed64(uint32_t field, std::span<const uint64_t> values) {
  // An empty span writes nothing at all, not even a zero-length field.
  if (values.empty()) return;
  Tag(field, WireType::kLen);
  RawVarint(values.size() * 8);
  for (uint64_t v : values) RawFixed(v, 8);
}

void PbWriter::PackedDouble(uint32_t field, std::span<const double> values) {
  if (values.empty()) return;
  Tag(field, WireType::kLen);
  RawVarint(values.size() * 8);
  for (double v : values) RawFixed(std::bit_cast<uint64_t>(v), 8);
}

void PbWriter::BeginMessage(uint32_t field) {
  Tag(field, WireType::kLen);
  open_.push_back(out_.size());
  out_ += '\0';  // most messages are short; longer ones widen the slot at the end
}

void PbWriter::EndMessage() {
  const size_t slot = open_.back();
  open_.pop_back();
  // The length counts only what follows the slot, not the slot byte itself.
  const size_t len = out_.size() - slot - 1;
  const size_t width = VarintSize(len);
  // Inserting shifts only bytes after this slot, and every still-open outer slot lies before it,
  // so their recorded offsets stay correct.
  if (width > 1) out_.insert(slot + 1, width - 1, '\0');
  for (size_t i = 0; i < width; ++i) {
    // For len 200, width is 2: the first byte is 0x48 with the continuation bit (0xC8), and the
    // second is 0x01.
    const uint64_t rest = len >> (7 * i);
    out_[slot + i] = static_cast<char>((rest & 0x7F) | (i + 1 < width ? 0x80 : 0));
  }
}

}  // namespace kelvra::otlp
