#pragma once
// Test helpers: protobuf message builders with the OTLP field numbers spelled
// out (independent of the codec's own field table), and a full text form of
// decoded records for comparisons with readable diffs.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "otlp/pb_writer.h"
#include "records/records.h"

namespace kelvra::otlp::testing {

// One protobuf message under construction.
class Msg {
 public:
  Msg& Str(uint32_t field, std::string_view s) {
    PbWriter(bytes_).Bytes(field, s);
    return *this;
  }
  Msg& Sub(uint32_t field, const Msg& m) { return Str(field, m.bytes_); }
  Msg& Varint(uint32_t field, uint64_t v) {
    PbWriter(bytes_).Varint(field, v);
    return *this;
  }
  Msg& Fixed64(uint32_t field, uint64_t v) {
    PbWriter(bytes_).Fixed64(field, v);
    return *this;
  }
  Msg& Fixed32(uint32_t field, uint32_t v) {
    PbWriter(bytes_).Fixed32(field, v);
    return *this;
  }
  Msg& Double(uint32_t field, double v) {
    PbWriter(bytes_).Double(field, v);
    return *this;
  }
  Msg& PackedFixed64(uint32_t field, std::vector<uint64_t> v) {
    PbWriter(bytes_).PackedFixed64(field, v);
    return *this;
  }
  Msg& PackedDouble(uint32_t field, std::vector<double> v) {
    PbWriter(bytes_).PackedDouble(field, v);
    return *this;
  }
  Msg& Raw(std::string_view raw) {
    bytes_.append(raw);
    return *this;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// AnyValue and KeyValue.
Msg AnyString(std::string_view s);
Msg AnyInt(int64_t v);
Msg AnyDouble(double v);
Msg AnyBool(bool v);
Msg AnyBytes(std::string_view raw);
Msg AnyArray(std::initializer_list<Msg> values);
Msg AnyKvlist(std::initializer_list<Msg> key_values);
Msg KV(std::string_view key, const Msg& value);
Msg KVNoValue(std::string_view key);

// An export request of one resource entry holding one scope entry with the
// given items (spans, metrics or log records). `resource_attributes` are
// KeyValue messages.
std::string Request(std::initializer_list<Msg> resource_attributes, std::initializer_list<Msg> items);

// Every field of the records as JSON text (resource and scope included).
std::string Describe(const std::vector<records::Span>& spans);
std::string Describe(const std::vector<records::MetricDataPoint>& points);
std::string Describe(const std::vector<records::LogRecord>& logs);

}  // namespace kelvra::otlp::testing
