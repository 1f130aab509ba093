/*
 * Checks ParseConfigJson and WriteConfigJson together. Most cases parse a text, write it back and
 * compare the exact output, so one comparison pins number spelling, key order, indentation,
 * escaping and duplicate keys at once. String cases read the decoded value instead. Error cases
 * compare the whole message, byte offsets included. The depth case checks both sides of
 * kConfigJsonMaxDepth.
 */
#include "cli/agent_config_json.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvra::cli {
namespace {

// A parse failure is folded into the returned text as "error: " plus the message, so one string
// comparison covers both outcomes and a failure shows up as a readable mismatch instead of
// dereferencing a failed StatusOr.
std::string RoundTrip(std::string_view text) {
  StatusOr<ConfigValue> parsed = ParseConfigJson(text);
  if (!parsed.ok()) return "error: " + parsed.status().message();
  return WriteConfigJson(*parsed);
}

TEST(ConfigJsonTest, NumbersAreKeptExactlyAsWritten) {
  // Values a double would change or re-spell.
  for (const char* number : {"9007199254740993", "18446744073709551616", "-0", "1.50", "1e400", "2E-3", "0.1",
                             "123456789012345678901234567890.000000000000000000001"}) {
    // Each number is wrapped in a one-element array, which the writer puts on its own line at two
    // blanks of indent. For example, "-0" must come back as "[\n  -0\n]" and "1.50" must keep its
    // trailing zero.
    EXPECT_EQ(RoundTrip(std::string("[") + number + "]"), std::string("[\n  ") + number + "\n]") << number;
  }
}

TEST(ConfigJsonTest, WritesSortedIndentedAndEscaped) {
  EXPECT_EQ(RoundTrip(R"({"b":{"z":[],"a":{}},"a":[true,false,null,"x"],"c":"<a&b>"})"),
            "{\n"
            "  \"a\": [\n"
            "    true,\n"
            "    false,\n"
            "    null,\n"
            "    \"x\"\n"
            "  ],\n"
            "  \"b\": {\n"
            "    \"a\": {},\n"
            "    \"z\": []\n"
            "  },\n"
            "  \"c\": \"\\u003ca\\u0026b\\u003e\"\n"
            "}");
}

TEST(ConfigJsonTest, StringsDecodeEscapesAndRepairBadText) {
  struct Case {
    const char* json;
    std::string text;
  } cases[] = {
      {R"("a\"\\\/\b\f\n\r\t")", "a\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u20ac")", "\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},  // a surrogate pair
      {R"("\ud83d x")", "\xEF\xBF\xBD x"},        // a lone high surrogate
      {R"("\ude00")", "\xEF\xBF\xBD"},            // a lone low surrogate
      {"\"a\xFF"
       "b\"",
       "a\xEF\xBF\xBD"
       "b"},                                         // invalid UTF-8
      {"\"\xE2\x82\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // a cut sequence
      {"\"\xC3\xA9\"", "\xC3\xA9"},                  // valid UTF-8 stays
  };
  // The decoded value is checked, not a round trip, so an escape the writer would produce again
  // cannot hide a decoding error. The cases also show that a lone surrogate becomes one
  // replacement sequence while the text after it is kept, and that a cut two-byte sequence becomes
  // two replacements, one per leftover byte.
  for (const Case& c : cases) {
    StatusOr<ConfigValue> v = ParseConfigJson(c.json);
    ASSERT_TRUE(v.ok()) << c.json << ": " << v.status().message();
    ASSERT_TRUE(v->IsString()) << c.json;
    EXPECT_EQ(v->AsString(), c.text) << c.json;
  }
}

TEST(ConfigJsonTest, TextOutsideAsciiIsKeptAsWritten) {
  // A user's names and paths survive the rewrite unescaped; only the line
  // and paragraph separators are escaped, as JSON in script tags needs.
  EXPECT_EQ(RoundTrip("[\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\", \"\xE2\x80\xA8\"]"),
            "[\n  \"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\",\n  \"\\u2028\"\n]");
}

// Both "a" members land on the same map key; the later value overwrites the earlier, so only 2
// survives and the object has one member.
TEST(ConfigJsonTest, LaterDuplicateKeyWins) { EXPECT_EQ(RoundTrip(R"({"a":1,"a":2})"), "{\n  \"a\": 2\n}"); }

TEST(ConfigJsonTest, RefusesWhatIsNotStrictJson) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"   ", "unexpected end of JSON input"},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string at offset 7"},
      {"[1,]", "invalid character ']' looking for beginning of value at offset 3"},
      {"// note\n{}", "invalid character '/' looking for beginning of value at offset 0"},
      {"{} {}", "invalid character '{' after top-level value at offset 3"},
      {"01", "invalid character '1' after top-level value at offset 1"},
      {"1.", "unexpected end of JSON input"},
      {"-", "unexpected end of JSON input"},
      {"tru", "unexpected end of JSON input"},
      {"nul!", "invalid character '!' in literal null at offset 3"},
      {"\"a\tb\"", "invalid character byte 0x09 in string literal at offset 2"},
      {"\"\\x\"", "invalid character 'x' in string escape code at offset 2"},
      {"\"\\u12G4\"", "invalid character 'G' in \\u hexadecimal character escape at offset 5"},
      {"\"\\u12", "unexpected end of JSON input"},
      {"{\"a\" 1}", "invalid character '1' after object key at offset 5"},
  };
  for (const Case& c : cases) {
    StatusOr<ConfigValue> v = ParseConfigJson(c.json);
    ASSERT_FALSE(v.ok()) << c.json;
    EXPECT_EQ(v.status().message(), c.error) << c.json;
  }
}

// Exactly kConfigJsonMaxDepth nested arrays still parse. The deep input has no closing brackets
// and would fail anyway, so searching for "exceeded max depth" proves the depth limit is what
// stops it, before the end of input is reached.
TEST(ConfigJsonTest, DeepNestingIsRefusedNotOverflowed) {
  const std::string ok = std::string(kConfigJsonMaxDepth, '[') + std::string(kConfigJsonMaxDepth, ']');
  EXPECT_TRUE(ParseConfigJson(ok).ok());
  const std::string deep(100000, '[');
  StatusOr<ConfigValue> v = ParseConfigJson(deep);
  ASSERT_FALSE(v.ok());
  EXPECT_NE(v.status().message().find("exceeded max depth"), std::string::npos);
}

}  // namespace
}  // namespace kelvra::cli
