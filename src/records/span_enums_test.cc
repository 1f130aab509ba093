/*
 * Checks that the span kind and status code helpers agree in both directions with the OTLP wire
 * numbers and with their JSON texts. It also checks that a number outside the named range falls
 * back to the unset value instead of being cast.
 */
#include <cstdint>
#include <string_view>

#include <gtest/gtest.h>

#include "records/span_kind.h"
#include "records/span_status_code.h"

namespace kelvra::records {
namespace {

TEST(SpanKindTest, WireNumbersAndTexts) {
  struct Case {
    int64_t number;
    SpanKind kind;
    std::string_view text;
  };
  const Case cases[] = {
      {0, SpanKind::kUnspecified, "UNSPECIFIED"}, {1, SpanKind::kInternal, "INTERNAL"},
      {2, SpanKind::kServer, "SERVER"},           {3, SpanKind::kClient, "CLIENT"},
      {4, SpanKind::kProducer, "PRODUCER"},       {5, SpanKind::kConsumer, "CONSUMER"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SpanKindFromNumber(c.number), c.kind) << c.number;
    EXPECT_EQ(SpanKindNumber(c.kind), c.number) << c.text;
    EXPECT_EQ(SpanKindText(c.kind), c.text) << c.number;
  }
  // These values lie just below and just above the named range, one past the uint8_t range, and
  // far beyond int32_t, so the range test must run on the full int64_t.
  for (int64_t unknown : {int64_t{-1}, int64_t{6}, int64_t{256}, int64_t{1} << 40}) {
    EXPECT_EQ(SpanKindFromNumber(unknown), SpanKind::kUnspecified) << unknown;
  }
}

TEST(SpanStatusCodeTest, WireNumbersAndTexts) {
  struct Case {
    int64_t number;
    SpanStatusCode code;
    std::string_view text;
  };
  const Case cases[] = {
      {0, SpanStatusCode::kUnset, "UNSET"},
      {1, SpanStatusCode::kOk, "OK"},
      {2, SpanStatusCode::kError, "ERROR"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SpanStatusCodeFromNumber(c.number), c.code) << c.number;
    EXPECT_EQ(SpanStatusCodeNumber(c.code), c.number) << c.text;
    EXPECT_EQ(SpanStatusCodeText(c.code), c.text) << c.number;
  }
  // 258 wraps to 2 in a uint8_t, so a cast made before the range check would give kError here
  // instead of kUnset.
  for (int64_t unknown : {int64_t{-1}, int64_t{3}, int64_t{258}, int64_t{1} << 40}) {
    EXPECT_EQ(SpanStatusCodeFromNumber(unknown), SpanStatusCode::kUnset) << unknown;
  }
}

}  // namespace
}  // namespace kelvra::records
