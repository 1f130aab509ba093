/*
 * Table tests for the query value readers and ParseRfc3339. Each case feeds a raw query or text
 * and checks the parsed value, the fallback of 7, or nullopt. The cases cover signs, the cap,
 * overflow, the first-value and first-candidate rules, and the RFC 3339 forms with their exact
 * nanosecond results.
 */
#include "api/query_values.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "api/rfc3339.h"

namespace kelvra::api {
namespace {

// The query goes in raw, as it would in a real target. The cases show that a bare '+' does not
// reach the parser as a sign (fallback 7), while "%2B5" gives 5.
net::Request Req(std::string query) { return net::Request("GET", "/x?" + query); }

TEST(QueryIntTest, FallsBackForBadValuesAndCapsLargeOnes) {
  struct Case {
    std::string query;
    int want;
  };
  // "n=99999999999999999999" overflows int64 in ParseDecimalInt and falls back rather than being
  // capped. "n=%204" fails because the leading space is not part of a number.
  const Case cases[] = {
      {"", 7},
      {"n=", 7},
      {"n=0", 0},
      {"n=42", 42},
      {"n=%2B5", 5},
      {"n=+5", 7},
      {"n=-1", 7},
      {"n=-0", 0},
      {"n=abc", 7},
      {"n=4x", 7},
      {"n=%204", 7},
      {"n=10000", 10000},
      {"n=10001", 10000},
      {"n=50000", 10000},
      {"n=99999999999999999999", 7},  // does not fit: unparsable, not capped
      {"n=3&n=9", 3},
      {"n=&n=9", 7},  // only the first value counts
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QueryInt(Req(c.query), "n", 7), c.want) << c.query;
  }
}

TEST(QueryOptionalValuesTest, FirstNonEmptyCandidateDecidesAlone) {
  EXPECT_EQ(QueryOptionalIntValues({"", "", "12"}), 12);
  EXPECT_EQ(QueryOptionalIntValues({"3", "12"}), 3);
  EXPECT_EQ(QueryOptionalIntValues({"x", "12"}), std::nullopt);  // later candidates are not tried
  EXPECT_EQ(QueryOptionalIntValues({"-1", "12"}), std::nullopt);
  EXPECT_EQ(QueryOptionalIntValues({"25000"}), 10000);
  EXPECT_EQ(QueryOptionalIntValues({"", ""}), std::nullopt);
  EXPECT_EQ(QueryOptionalIntValues({"1.5"}), std::nullopt);

  EXPECT_EQ(QueryOptionalFloatValues({"", "25000.5"}), 25000.5);  // floats are not capped
  EXPECT_EQ(QueryOptionalFloatValues({"1e3"}), 1000.0);
  EXPECT_EQ(QueryOptionalFloatValues({"+.5"}), 0.5);
  // The negative first candidate yields nullopt; "3" is never tried.
  EXPECT_EQ(QueryOptionalFloatValues({"-0.1", "3"}), std::nullopt);
  EXPECT_EQ(QueryOptionalFloatValues({"12ms"}), std::nullopt);
  EXPECT_EQ(QueryOptionalFloatValues({"1e999"}), std::nullopt);

  EXPECT_EQ(QueryOptionalTimeValues({"", "2024-03-01T10:00:00Z"}), Timestamp::FromUnixNanos(1709287200'000000000));
  EXPECT_EQ(QueryOptionalTimeValues({"2024-03-01", "2024-03-01T10:00:00Z"}), std::nullopt);
}

TEST(ParseRfc3339Test, AcceptsZonesAndFractionsRejectsEverythingElse) {
  const int64_t base = 1709287200'000000000;  // 2024-03-01T10:00:00Z
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  };
  // Offsets are subtracted to reach UTC: 12:30+02:30 and 07:00-03:00 both land on 10:00Z.
  // "1969-12-31T23:59:59.9Z" is -1 s plus 0.9 s, which is -100000000 ns.
  const Case cases[] = {
      {"2024-03-01T10:00:00Z", base},
      {"2024-03-01T10:00:00.5Z", base + 500000000},
      {"2024-03-01T10:00:00.123456789Z", base + 123456789},
      {"2024-03-01T12:30:00+02:30", base},
      {"2024-03-01T07:00:00-03:00", base},
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59.9Z", -100000000},
      {"2024-02-29T00:00:00Z", 1709164800'000000000},     // leap day
      {"2262-04-12T00:00:00Z", INT64_MAX},                // past the nanosecond range: clamped
      {"2024-03-01T10:00:00.1234567891Z", std::nullopt},  // ten fraction digits
      {"2024-03-01T10:00:00.Z", std::nullopt},
      {"2024-03-01T10:00:00", std::nullopt},  // no zone
      {"2024-03-01", std::nullopt},
      {"2024-03-01 10:00:00Z", std::nullopt},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-03-01T24:00:00Z", std::nullopt},
      {"2024-03-01T10:00:60Z", std::nullopt},
      {"2024-03-01T10:00:00+0200", std::nullopt},
      {"2024-03-01T10:00:00+24:00", std::nullopt},
      {"2024-03-01T10:00:00Zjunk", std::nullopt},
      {"", std::nullopt},
  };
  // ASSERT stops the whole test at the first row that should parse but does not, so later rows are
  // not run.
  for (const Case& c : cases) {
    std::optional<Timestamp> got = ParseRfc3339(c.text);
    if (!c.want) {
      EXPECT_FALSE(got.has_value()) << c.text;
    } else {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(got->UnixNanos(), *c.want) << c.text;
    }
  }
}

}  // namespace
}  // namespace kelvra::api
