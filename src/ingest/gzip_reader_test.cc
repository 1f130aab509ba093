/*
 * Checks Gunzip's code, message and output over a table of inputs, then that a bomb stops near the
 * limit and that large output comes back whole.
 */
#include "ingest/gzip_reader.h"

#include <gtest/gtest.h>

#include "ingest/test_requests.h"

namespace kelvra::ingest {
namespace {

using testing::Gzip;

TEST(GunzipTest, Outcomes) {
  const std::string hello = Gzip("hello ");
  std::string bad_checksum = Gzip("payload");
  // The trailer is a 4-byte CRC-32 then a 4-byte length, so size - 6 falls in the CRC.
  bad_checksum[bad_checksum.size() - 6] ^= 0x55;  // inside the CRC-32 trailer

  struct Case {
    const char* name;
    std::string in;
    size_t limit;
    std::string want;  // output, or the error message on failure
    StatusCode want_code;
  } cases[] = {
      {"one member", hello, 1024, "hello ", StatusCode::kOk},
      {"concatenated members read as one stream", hello + Gzip("world"), 1024, "hello world", StatusCode::kOk},
      {"output exactly at the limit", hello, 6, "hello ", StatusCode::kOk},
      {"empty body", "", 1024, "gzip reader: EOF", StatusCode::kInvalidArgument},
      {"short header", hello.substr(0, 5), 1024, "gzip reader: unexpected EOF", StatusCode::kInvalidArgument},
      {"not gzip", "{\"resourceSpans\":[]}", 1024, "gzip reader: gzip: invalid header", StatusCode::kInvalidArgument},
      {"truncated member", hello.substr(0, hello.size() - 4), 1024, "unexpected EOF", StatusCode::kInvalidArgument},
      {"damaged checksum", bad_checksum, 1024, "gzip: invalid checksum", StatusCode::kInvalidArgument},
      {"trailing bytes that are no member", hello + "garbage!!!!", 1024, "gzip: invalid header",
       StatusCode::kInvalidArgument},
      {"output over the limit", hello, 5, "gzip: decompressed body exceeds the limit of 5 bytes",
       StatusCode::kTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A non-empty start shows that failures clear the output.
    std::string out = "stale";
    Status r = Gunzip(c.in, c.limit, &out);
    EXPECT_EQ(r.code(), c.want_code) << StatusCodeName(r.code());
    if (!r.ok()) {
      EXPECT_EQ(r.message(), c.want);
      EXPECT_TRUE(out.empty());
    } else {
      EXPECT_EQ(out, c.want);
    }
  }
}

TEST(GunzipTest, BombStopsAtTheLimitWithoutInflatingEverything) {
  // 64 MiB of zeros compress to about 64 KiB.
  const std::string bomb = Gzip(std::string(64u << 20, '\0'));
  ASSERT_LT(bomb.size(), 1u << 20);
  std::string out;
  Status r = Gunzip(bomb, 1u << 20, &out);
  EXPECT_EQ(r.code(), StatusCode::kTooLarge);
  // The buffer is never asked for more than limit + 1 bytes, so capacity stays near 1 MiB instead
  // of 64 MiB; the bound leaves room for growth slack.
  EXPECT_LE(out.capacity(), (2u << 20) + 1);
}

TEST(GunzipTest, LargeOutputGrowsPastTheFirstBuffer) {
  std::string data;
  // About 2 MB of text, which the test relies on to outgrow the first output buffer.
  for (int i = 0; i < 200000; ++i) data += std::to_string(i * 7919) + ",";
  std::string out;
  Status r = Gunzip(Gzip(data), 64u << 20, &out);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(out, data);
}

}  // namespace
}  // namespace kelvra::ingest
