/*
 * Tests line splitting under every way of cutting the input into reads, the line numbers, and the
 * total limit. Also tests GunzipStream inflating one or several members and failing on empty,
 * truncated or non-gzip input, fed in pieces of several sizes.
 */
#include "api/body_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "api/gunzip_stream.h"
#include "api/test_gzip.h"

namespace kelvra::api {
namespace {

// A source that hands out `text` at most `piece` bytes at a time, so line
// breaks fall on every position of a read.
ByteSource Pieces(std::string text, size_t piece) {
  // The position is shared through a pointer because the ByteSource is a std::function and may be
  // copied, and every copy must advance the same position.
  auto pos = std::make_shared<size_t>(0);
  return [text = std::move(text), piece, pos](char* buf, size_t max, size_t* n) {
    *n = std::min({piece, max, text.size() - *pos});
    std::memcpy(buf, text.data() + *pos, *n);
    *pos += *n;
    return Status::Ok();
  };
}

// Every line read, too-long ones as "<too long>", and the final error.
std::vector<std::string> ReadAll(BodyLines& lines, Status* error = nullptr) {
  std::vector<std::string> out;
  std::string line;
  for (;;) {
    BodyLines::Next next;
    Status status = lines.Read(&line, &next);
    if (!status.ok()) {
      if (error) *error = status;
      break;
    }
    if (next == BodyLines::Next::kEnd) break;
    out.push_back(next == BodyLines::Next::kTooLong ? "<too long>" : line);
  }
  return out;
}

TEST(BodyLinesTest, SplitsLinesWhateverThePieces) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> lines;
  };
  // Every case reads with a line limit of 8 and a total limit of 1000, so only the length cases
  // meet a limit.
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"one line without a break", "abc", {"abc"}},
      {"final break adds no line", "abc\n", {"abc"}},
      {"empty lines count", "\n\nx\n", {"", "", "x"}},
      {"CRLF", "a\r\nb\r\n", {"a", "b"}},
      {"a lone CR stays", "a\rb\n", {"a\rb"}},
      {"too long, then on", "12345678\nok\n123456789\n", {"12345678", "ok", "<too long>"}},
      {"too long at the end", "ok\n123456789", {"ok", "<too long>"}},
      {"CR does not count toward the limit", "12345678\r\n", {"12345678"}},
  };
  for (const Case& c : cases) {
    // Pieces of 1 and 2 bytes put line breaks and "\r\n" pairs across reads, and 100000 hands out
    // each body in one read.
    for (size_t piece : {1, 2, 3, 7, 100000}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      BodyLines lines(Pieces(c.body, piece), 8, 1000);
      EXPECT_EQ(ReadAll(lines), c.lines);
    }
  }
}

TEST(BodyLinesTest, LineNumbersAndTotalLimit) {
  BodyLines lines(Pieces("a\n\nb\n", 2), 8, 1000);
  std::string line;
  BodyLines::Next next;
  ASSERT_TRUE(lines.Read(&line, &next).ok());
  ASSERT_TRUE(lines.Read(&line, &next).ok());
  ASSERT_TRUE(lines.Read(&line, &next).ok());
  EXPECT_EQ(line, "b");
  EXPECT_EQ(lines.line_number(), 3u);

  // 50 bytes come in 10-byte reads against a limit of 25. The first two reads give 20 empty lines,
  // and the third brings the total to 30 and fails.
  BodyLines limited(Pieces(std::string(50, '\n'), 10), 8, 25);
  Status error;
  EXPECT_EQ(ReadAll(limited, &error).size(), 20u);  // the pieces within the limit
  EXPECT_EQ(error.code(), StatusCode::kTooLarge);
  EXPECT_NE(error.message().find("larger than 25 bytes"), std::string::npos);
}

using testing::Gzip;

TEST(GunzipStreamTest, InflatesAsItReads) {
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i) + "\n";
  struct Case {
    const char* name;
    std::string compressed;
    std::string text;   // when it inflates
    std::string error;  // otherwise
  };
  const std::string whole = Gzip(big);
  const std::vector<Case> cases = {
      {"one member", whole, big, ""},
      {"two members", Gzip("a\n") + Gzip("b\n"), "a\nb\n", ""},
      {"empty", "", "", "unexpected end"},
      {"truncated", whole.substr(0, whole.size() / 2), "", "unexpected end"},
      {"not gzip", "{\"resourceSpans\":[]}", "", "gzip: "},
  };
  for (const Case& c : cases) {
    // Reads range from 1 byte, so the header and member boundaries fall anywhere in a read, up to
    // reads larger than any input here.
    for (size_t piece : {1, 5000, 1000000}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      GunzipStream gunzip(Pieces(c.compressed, piece));
      std::string out, error;
      char buf[4096];
      for (;;) {
        size_t n = 0;
        Status status = gunzip.Read(buf, sizeof buf, &n);
        if (!status.ok()) {
          error = status.message();
          break;
        }
        // A read of 0 bytes is the end; an empty or truncated stream must give an error instead.
        if (n == 0) break;
        out.append(buf, n);
      }
      if (c.error.empty()) {
        EXPECT_EQ(error, "");
        EXPECT_EQ(out, c.text);
      } else {
        // For failing input only the error text is checked, since some output may come before the
        // error.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
      }
    }
  }
}

}  // namespace
}  // namespace kelvra::api
