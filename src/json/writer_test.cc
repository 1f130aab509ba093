/*
 * Tests the writer's output rules: float text, non-finite values, string escaping, comma placement
 * and omitted fields, key order of maps, indentation, and time text.
 */
#include "json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace kelvra::json {
namespace {

// The cases sit on both sides of each notation switch: 1e-6 stays plain and 1e-7 goes scientific,
// and 1e20 is written out in full while 1e21 takes an exponent. 0.30000000000000004 checks that
// all the digits needed to read the value back are kept.
TEST(JsonDoubleTest, ShortestTextWithExponentOnlyAtTheExtremes) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {1, "1"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1.234, "1.234"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {1e-10, "1e-10"},
      {123456789.125, "123456789.125"},
      {0.30000000000000004, "0.30000000000000004"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDouble(c.value), c.text) << c.value;
}

// Each non-finite double must become a quoted name wherever it is written: directly, in
// containers, through fields, or through Value and attribute maps. The bare float formatters must
// still refuse it.
TEST(JsonDoubleTest, NonFiniteValuesAreWrittenAsStrings) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  Object map;
  map.Set("a", Value(-inf));
  map.Set("b", Value(1.5));
  struct Case {
    const char* name;
    std::function<void(Writer&)> write;
    const char* json;
  } cases[] = {
      {"NaN alone", [&](Writer& w) { w.Double(nan); }, R"("NaN")"},
      {"negative NaN", [&](Writer& w) { w.Double(-nan); }, R"("NaN")"},
      {"infinity", [&](Writer& w) { w.Double(inf); }, R"("Infinity")"},
      {"negative infinity", [&](Writer& w) { w.Double(-inf); }, R"("-Infinity")"},
      {"among other values",
       [&](Writer& w) {
         w.BeginArray();
         w.Int(1);
         w.Double(nan);
         w.Double(2.5);
         w.EndArray();
       },
       R"([1,"NaN",2.5])"},
      {"fields, omitted-when-empty ones too",
       [&](Writer& w) {
         w.BeginObject();
         w.Field("x", inf);
         // NaN is not equal to 0, so the omit-when-empty form still writes it; only the 0.0 field
         // is dropped.
         w.FieldOmitEmpty("y", nan);
         w.FieldOmitEmpty("z", 0.0);
         w.EndObject();
       },
       R"({"x":"Infinity","y":"NaN"})"},
      {"inside dynamic values", [&](Writer& w) { w.Write(Value(map)); }, R"({"a":"-Infinity","b":1.5})"},
      {"inside attribute maps", [&](Writer& w) { w.Write(MakeAttributes(Object(map))); },
       R"({"a":"-Infinity","b":1.5})"},
  };
  for (const Case& c : cases) {
    std::string out;
    Writer w(out);
    c.write(w);
    EXPECT_EQ(out, c.json) << c.name;
  }
  // With indentation on, the quoted name sits on its own indented line like any other element.
  EXPECT_EQ(ToJson(Value(Array{Value(nan)}), /*indent=*/true), "[\n  \"NaN\"\n]");
  // The number text itself stays refused, for callers that make display text.
  for (double v : {nan, inf, -inf}) {
    std::string out = "x";
    EXPECT_FALSE(AppendDouble(out, v));
    EXPECT_EQ(out, "x");
    EXPECT_EQ(FormatDouble(v), "");
  }
}

// Cases cover the ASCII escapes, the HTML characters, a NUL inside the text, valid UTF-8 passed
// through unchanged, the two line separators, and invalid bytes, where each rejected byte yields
// one U+FFFD.
TEST(JsonStringTest, Escaping) {
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"<script>&", R"("\u003cscript\u003e\u0026")"},
      {"line\nbreak\ttab\r", R"("line\nbreak\ttab\r")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x1f", R"("\u001f")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"bad\xff", R"("bad\ufffd")"},
      {"\xc3", R"("\ufffd")"},                      // truncated sequence
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // UTF-16 surrogate encoded in UTF-8
      {"\xc0\xaf", R"("\ufffd\ufffd")"},            // overlong form
  };
  for (const auto& c : cases) {
    std::string out;
    AppendQuoted(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

// Each omitted field writes nothing at all, so the comma logic sees no element and leaves no gap.
// A null AttributeMap writes null.
TEST(JsonWriterTest, ObjectsArraysAndOmittedFields) {
  std::string out;
  Writer w(out);
  w.BeginObject();
  w.Field("name", "x");
  w.FieldOmitEmpty("message", "");
  w.FieldOmitEmpty("count", uint64_t{0});
  w.FieldOmitEmpty("value", 0.0);
  w.FieldOmitEmpty("flag", false);
  w.FieldOmitEmpty("kept", int64_t{3});
  w.Key("never");
  w.Write(AttributeMap());
  w.Key("empty");
  w.BeginArray();
  w.EndArray();
  w.Key("list");
  w.BeginArray();
  w.Int(1);
  w.Bool(true);
  w.Null();
  w.EndArray();
  w.EndObject();
  EXPECT_EQ(out, R"({"name":"x","kept":3,"never":null,"empty":[],"list":[1,true,null]})");
}

// Keys come out in byte order: B (0x42), then a (0x61), then b, and the two-byte key last. Setting
// a again replaces its value in place.
TEST(JsonWriterTest, MapsWriteSortedByByteOrder) {
  Object o;
  o.Set("b", 2);
  o.Set("a", "x");
  o.Set("B", true);
  o.Set("\xc3\xa9", 1.5);
  o.Set("a", "later wins");
  EXPECT_EQ(ToJson(Value(o)), "{\"B\":true,\"a\":\"later wins\",\"b\":2,\"\xc3\xa9\":1.5}");
}

// Nested containers indent two spaces per level, and the empty object and array stay on one line.
TEST(JsonWriterTest, IndentsWithTwoSpaces) {
  Object inner;
  inner.Set("k", Array{1, 2});
  Object o;
  o.Set("a", inner);
  o.Set("e", Object());
  o.Set("l", Array());
  EXPECT_EQ(ToJson(Value(o), true),
            "{\n  \"a\": {\n    \"k\": [\n      1,\n      2\n    ]\n  },\n  \"e\": {},\n  \"l\": []\n}");
}

// Times are written quoted, with fractional seconds cut to the digits needed and left out when
// zero. A nanosecond count of -1 lands just before 1970.
TEST(JsonWriterTest, Times) {
  struct Case {
    Timestamp t;
    const char* text;
  } cases[] = {
      {Timestamp(), "\"0001-01-01T00:00:00Z\""},
      {Timestamp::FromUnixNanos(0), "\"1970-01-01T00:00:00Z\""},
      {Timestamp::FromUnixNanos(1700000000123000000), "\"2023-11-14T22:13:20.123Z\""},
      {Timestamp::FromUnixNanos(1700000000000000001), "\"2023-11-14T22:13:20.000000001Z\""},
      {Timestamp::FromUnixNanos(951782400000000000), "\"2000-02-29T00:00:00Z\""},
      {Timestamp::FromUnixNanos(-1), "\"1969-12-31T23:59:59.999999999Z\""},
  };
  for (const auto& c : cases) {
    std::string out;
    Writer w(out);
    w.Time(c.t);
    EXPECT_EQ(out, c.text);
  }
}

}  // namespace
}  // namespace kelvra::json
