/*
 * Checks ParseJson through the writer: accepted text must come back in canonical form, and
 * malformed or too-deep text must fail with the "invalid JSON: " prefix.
 */
#include "json/parse.h"

#include <gtest/gtest.h>

#include <string>

#include "json/writer.h"

namespace kelvra::json {
namespace {

TEST(JsonParseTest, ValuesRoundTripThroughTheWriter) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {R"({"b":[1,-2,2.5,true,null],"a":"x\u00e9"})", R"({"a":"xé","b":[1,-2,2.5,true,null]})"},
      {R"( {"k":1,"k":2} )", R"({"k":2})"},
      {"9223372036854775807", "9223372036854775807"},
      {"12.9", "12.9"},
      {R"("")", R"("")"},
  };
  for (const Case& c : cases) {
    auto v = ParseJson(c.in);
    ASSERT_TRUE(v.ok()) << c.in << ": " << v.status().message();
    EXPECT_EQ(ToJson(*v), c.out) << c.in;
  }
  auto i = ParseJson("42");
  ASSERT_TRUE(i.ok());
  EXPECT_TRUE(i->IsInt());
  // Past the 64-bit integers: a float.
  auto big = ParseJson("18446744073709551615");
  ASSERT_TRUE(big.ok());
  EXPECT_TRUE(big->IsDouble());
}

TEST(JsonParseTest, MalformedTextAndDeepNestingFail) {
  for (const char* bad : {"", "   ", "{", "{\"a\":}", "[1,]", "1 2", "nul", "{'a':1}", "\"\xff\""}) {
    auto v = ParseJson(bad);
    ASSERT_FALSE(v.ok()) << bad;
    EXPECT_EQ(v.status().message().rfind("invalid JSON: ", 0), 0u) << v.status().message();
  }
  // With max_depth 2, two nested containers pass and three fail, for arrays and objects alike.
  EXPECT_TRUE(ParseJson("[[1]]", 2).ok());
  EXPECT_FALSE(ParseJson("[[[1]]]", 2).ok());
  EXPECT_TRUE(ParseJson(R"({"a":{"b":1}})", 2).ok());
  EXPECT_FALSE(ParseJson(R"({"a":{"b":{"c":1}}})", 2).ok());
  std::string deep(100000, '[');
  EXPECT_FALSE(ParseJson(deep).ok());
}

}  // namespace
}  // namespace kelvra::json
