#pragma once
// Writes the protobuf wire format into a string. Nested messages are opened
// and closed around their fields; the writer fills in their lengths, so no
// message has to be sized before it is written.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "otlp/pb_reader.h"

namespace kelvra::otlp {

class PbWriter {
 public:
  explicit PbWriter(std::string& out) : out_(out) {}

  void Varint(uint32_t field, uint64_t v);
  void Fixed64(uint32_t field, uint64_t v);
  void Fixed32(uint32_t field, uint32_t v);
  void Double(uint32_t field, double v);
  void Bytes(uint32_t field, std::string_view v);
  void PackedFixed64(uint32_t field, std::span<const uint64_t> values);
  void PackedDouble(uint32_t field, std::span<const double> values);

  // Every BeginMessage is closed by one EndMessage.
  void BeginMessage(uint32_t field);
  void EndMessage();

  // Building blocks for hand-made (also malformed) input.
  void Tag(uint32_t field, WireType type);
  void RawVarint(uint64_t v);

 private:
  void RawFixed(uint64_t v, int size);

  std::string& out_;
  std::vector<size_t> open_;  // offset of each open message's one-byte length slot
};

}  // namespace kelvra::otlp
