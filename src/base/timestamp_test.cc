/*
 * Checks that the never-set time and the epoch stay distinct, both in IsZero and in their text. It
 * also checks that unsigned nanoseconds past the int64 range saturate to its maximum, formatted to
 * the last nanosecond.
 */
#include "base/timestamp.h"

#include <gtest/gtest.h>

namespace kelvra {
namespace {

TEST(TimestampTest, NeverSetDiffersFromTheEpoch) {
  EXPECT_TRUE(Timestamp().IsZero());
  EXPECT_FALSE(Timestamp::FromUnixNanos(0).IsZero());
  EXPECT_EQ(FormatRfc3339(Timestamp()), "0001-01-01T00:00:00Z");
  EXPECT_EQ(FormatRfc3339(Timestamp::FromUnixNanos(0)), "1970-01-01T00:00:00Z");
}

TEST(TimestampTest, UnsignedNanosSaturate) {
  EXPECT_EQ(Timestamp::FromUnixNanosUnsigned(~uint64_t{0}).UnixNanos(), INT64_MAX);
  EXPECT_EQ(FormatRfc3339(Timestamp::FromUnixNanosUnsigned(~uint64_t{0})), "2262-04-11T23:47:16.854775807Z");
}

}  // namespace
}  // namespace kelvra
