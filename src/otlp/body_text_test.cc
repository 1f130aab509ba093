/*
 * Checks ValueString against a table of bodies and expected texts. The table covers each value
 * type, the float exponent boundaries at 1e-6 and 1e21, NaN and both infinities, and nested maps
 * and lists.
 */
#include "otlp/body_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kelvra::otlp {
namespace {

TEST(ValueStringTest, BodyText) {
  const double inf = std::numeric_limits<double>::infinity();
  json::Object map;
  map.Set("z", json::Array{1, 2.5, nullptr, "<b>"});
  map.Set("a", json::Object());
  json::Object map_with_nan;
  map_with_nan.Set("x", std::nan(""));
  struct Case {
    json::Value body;
    const char* want;
  } cases[] = {
      {"text stays as it is <&>", "text stays as it is <&>"},
      {nullptr, ""},
      {int64_t{42}, "42"},
      {int64_t{-7}, "-7"},
      {true, "true"},
      {false, "false"},
      {0.5, "0.5"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {0.0000001, "1e-7"},
      {0.000001, "0.000001"},
      {-1.5e-9, "-1.5e-9"},
      {3.0, "3"},
      {std::nan(""), "json: unsupported value: NaN"},
      {inf, "json: unsupported value: +Inf"},
      {-inf, "json: unsupported value: -Inf"},
      {json::Array{}, "[]"},
      {map, R"({"a":{},"z":[1,2.5,null,"\u003cb\u003e"]})"},
      {map_with_nan, R"({"x":"NaN"})"},
  };
  // The expected text goes into the failure note, so a failing row can be told apart.
  for (const auto& c : cases) EXPECT_EQ(ValueString(c.body), c.want) << c.want;
}

}  // namespace
}  // namespace kelvra::otlp
