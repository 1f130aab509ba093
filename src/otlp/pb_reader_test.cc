/*
 * Tests the reader on input built by the writer. They cover a round trip of every supported wire
 * type and nested messages whose lengths need one, two or three varint bytes. A table of malformed
 * inputs must each end in an error starting with "proto: " rather than a read past the end.
 * Repeated scalars are read in both packed and one-per-field form, with fields of the wrong wire
 * type ignored.
 */
#include "otlp/pb_reader.h"

#include <gtest/gtest.h>

#include <limits>

#include "otlp/pb_writer.h"

namespace kelvra::otlp {
namespace {

// Collects fields until Next returns false, then hands back the reader's status so each test can
// tell a clean end from an error.
std::vector<PbField> ReadAll(std::string_view data, Status* status) {
  std::vector<PbField> out;
  PbReader reader(data);
  PbField field;
  while (reader.Next(field)) out.push_back(field);
  *status = reader.status();
  return out;
}

TEST(PbReaderTest, ReadsEveryWireTypeWrittenByTheWriter) {
  std::string data;
  PbWriter w(data);
  w.Varint(1, 0);
  // All 64 bits set needs ten 7-bit groups, with a final byte of 1, which is the largest value the
  // tenth byte may hold.
  w.Varint(2, std::numeric_limits<uint64_t>::max());  // ten bytes
  // A negative int64 is sent as its two's-complement bits in a ten-byte varint, and AsInt32 and
  // AsInt64 both cast it back to -2.
  w.Varint(3, static_cast<uint64_t>(int64_t{-2}));    // negative enums and ints
  w.Fixed64(4, 0x0102030405060708);
  w.Fixed32(5, 0xA1B2C3D4);
  w.Double(6, -2.5);
  w.Bytes(7, "hello");
  // The largest accepted field number, the limit checked against kMaxFieldNumber.
  w.Bytes((1u << 29) - 1, "");  // the largest field number

  Status status;
  auto fields = ReadAll(data, &status);
  ASSERT_TRUE(status.ok()) << status.message();
  ASSERT_EQ(fields.size(), 8u);
  EXPECT_TRUE(fields[0].Is(1, WireType::kVarint));
  EXPECT_EQ(fields[0].scalar, 0u);
  EXPECT_EQ(fields[1].scalar, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(fields[2].AsInt32(), -2);
  EXPECT_EQ(fields[2].AsInt64(), -2);
  EXPECT_TRUE(fields[3].Is(4, WireType::kFixed64));
  EXPECT_EQ(fields[3].scalar, 0x0102030405060708u);
  EXPECT_TRUE(fields[4].Is(5, WireType::kFixed32));
  EXPECT_EQ(fields[4].AsUint32(), 0xA1B2C3D4u);
  EXPECT_EQ(fields[5].AsDouble(), -2.5);
  EXPECT_TRUE(fields[6].Is(7, WireType::kLen));
  EXPECT_EQ(fields[6].bytes, "hello");
  EXPECT_EQ(fields[7].number, (1u << 29) - 1);
}

TEST(PbReaderTest, NestedMessagesWithOneTwoAndThreeByteLengths) {
  // The writer reserves one byte for a message length and widens it on close.
  for (size_t n : {0u, 124u, 125u, 126u, 200u, 20000u}) {
    const std::string payload(n, 'x');
    std::string data;
    PbWriter w(data);
    w.BeginMessage(1);
    w.BeginMessage(2);
    w.Bytes(3, payload);
    w.EndMessage();
    w.EndMessage();
    w.Varint(4, 9);

    Status status;
    auto outer = ReadAll(data, &status);
    ASSERT_TRUE(status.ok()) << n << ": " << status.message();
    ASSERT_EQ(outer.size(), 2u) << n;
    EXPECT_EQ(outer[1].scalar, 9u);
    // Each nested payload is read by a fresh reader over the view taken from its parent field.
    auto middle = ReadAll(outer[0].bytes, &status);
    ASSERT_EQ(middle.size(), 1u) << n;
    auto inner = ReadAll(middle[0].bytes, &status);
    ASSERT_EQ(inner.size(), 1u) << n;
    EXPECT_EQ(inner[0].bytes, payload) << n;
  }
}

// Each case is field 1 (tag 0x08, 0x09, 0x0A, 0x0D for its wire type) followed by a broken value.
// Other cases use a tag whose wire type or field number is itself invalid. The huge length ff ff
// ff ff 0f decodes to 2^32-1, far beyond the input.
TEST(PbReaderTest, MalformedInputIsAnErrorNeverAnOverread) {
  struct Case {
    const char* name;
    std::string data;
    const char* error;
  } cases[] = {
      {"truncated tag", "\x80", "truncated varint"},
      {"truncated varint value", std::string("\x08\xff\xff", 3), "truncated varint"},
      {"varint of eleven bytes", std::string("\x08") + std::string(10, '\xff') + "\x01", "overflows"},
      {"tenth varint byte above one", std::string("\x08") + std::string(9, '\xff') + "\x02", "overflows"},
      {"field number zero", std::string("\x00\x01", 2), "invalid field number 0"},
      {"length past the end",
       "\x0a\x05"
       "abc",
       "length 5 exceeds the 3 remaining bytes"},
      {"huge length", "\x0a\xff\xff\xff\xff\x0f", "exceeds"},
      {"truncated fixed64", "\x09\x01\x02\x03", "truncated fixed64"},
      {"truncated fixed32", "\x0d\x01\x02", "truncated fixed32"},
      {"start group", "\x0b", "groups are not supported"},
      {"end group", "\x0c", "groups are not supported"},
      {"wire type 6", "\x0e", "invalid wire type 6"},
      {"wire type 7", "\x0f", "invalid wire type 7"},
  };
  for (const auto& c : cases) {
    Status status;
    ReadAll(c.data, &status);
    ASSERT_FALSE(status.ok()) << c.name;
    EXPECT_NE(status.message().find(c.error), std::string::npos) << c.name << ": " << status.message();
    // rfind with position 0 only matches at the start, so this checks that the message begins with
    // the prefix.
    EXPECT_EQ(status.message().rfind("proto: ", 0), 0u) << c.name;
  }
}

TEST(PbReaderTest, RepeatedScalarsPackedOrOneByOne) {
  std::string data;
  PbWriter w(data);
  const uint64_t counts[] = {1, 2};
  const double bounds[] = {0.5, 10};
  w.PackedFixed64(1, counts);
  w.Fixed64(1, 3);
  w.PackedDouble(2, bounds);
  w.Double(2, 20);
  // AppendFixed64s skips a varint field 1, so the counts stay 1, 2, 3.
  w.Varint(1, 99);  // a wire type the field is not declared with: ignored

  std::vector<uint64_t> got_counts;
  std::vector<double> got_bounds;
  PbReader reader(data);
  PbField field;
  while (reader.Next(field)) {
    if (field.number == 1) {
      ASSERT_TRUE(AppendFixed64s(field, got_counts).ok());
    } else {
      ASSERT_TRUE(AppendDoubles(field, got_bounds).ok());
    }
  }
  ASSERT_TRUE(reader.status().ok());
  EXPECT_EQ(got_counts, (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(got_bounds, (std::vector<double>{0.5, 10, 20}));

  // Seven bytes is not a whole number of 8-byte values, so both helpers must refuse the run.
  PbField odd{.number = 1, .type = WireType::kLen, .bytes = "1234567"};
  EXPECT_FALSE(AppendFixed64s(odd, got_counts).ok());
  EXPECT_FALSE(AppendDoubles(odd, got_bounds).ok());
}

}  // namespace
}  // namespace kelvra::otlp
