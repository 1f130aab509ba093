/*
 * Tests the OTLP/JSON decoders for traces, metrics and logs, both against the protobuf decoders on
 * matching fixtures and on hand-built requests. Small helpers wrap one attribute value or one
 * extra span into a full request, so each case varies only the part under test and reads the
 * result back from the single decoded record. Valid requests are checked for the records they
 * yield. Malformed ones must fail as a whole, with a message containing an expected fragment. The
 * single-pass trace and log readers are held to the tree readers on requests they take or give up.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "otlp/convert.h"
#include "otlp/decode.h"
#include "otlp/json_decoders.h"
#include "otlp/test_fixtures.h"
#include "otlp/test_records.h"

namespace kelvra::otlp {
namespace {

using namespace testing;

// The JSON and protobuf fixtures carry the same content, written with the
// OTLP/JSON variations: hex ids in either case, 64-bit integers as strings or
// numbers, enums by name or number, snake_case keys, unknown keys, nulls.
TEST(DecodeJsonTest, SameRecordsAsProtobuf) {
  auto json_spans = DecodeTracesJson(TraceRequestJson());
  ASSERT_TRUE(json_spans.ok()) << json_spans.status().message();
  auto proto_spans = DecodeTracesProto(TraceRequestProto());
  ASSERT_TRUE(proto_spans.ok());
  EXPECT_EQ(Describe(*json_spans), Describe(*proto_spans));
  // Both fixture spans come from one resource entry, so they must point at one shared resource map
  // rather than two equal copies; comparing the raw pointers checks that sharing.
  EXPECT_EQ(json_spans->at(0).resource.attributes.get(), json_spans->at(1).resource.attributes.get());

  auto json_points = DecodeMetricsJson(MetricsRequestJson());
  ASSERT_TRUE(json_points.ok()) << json_points.status().message();
  auto proto_points = DecodeMetricsProto(MetricsRequestProto());
  ASSERT_TRUE(proto_points.ok());
  EXPECT_EQ(Describe(*json_points), Describe(*proto_points));

  auto json_logs = DecodeLogsJson(LogsRequestJson());
  ASSERT_TRUE(json_logs.ok()) << json_logs.status().message();
  auto proto_logs = DecodeLogsProto(LogsRequestProto());
  ASSERT_TRUE(proto_logs.ok());
  EXPECT_EQ(Describe(*json_logs), Describe(*proto_logs));
}

// Builds a logs request with one record holding a single attribute "k" whose AnyValue JSON is
// `value`, spliced in verbatim so cases can pass unusual or malformed encodings.
std::string LogWithAttribute(std::string_view value) {
  return R"({"resourceLogs":[{"scopeLogs":[{"logRecords":[{"attributes":[{"key":"k","value":)" + std::string(value) +
         "}]}]}]}]}";
}

// Returns the decoded value of attribute "k" instead of asserting, so the calling loop reports
// every failing case and keeps going.
json::Value DecodeAttribute(std::string_view value) {
  auto logs = DecodeLogsJson(LogWithAttribute(value));
  EXPECT_TRUE(logs.ok()) << value << ": " << logs.status().message();
  // A failed decode, or a record count other than one, returns the "<failed>" marker, which no
  // case expects, so the caller's comparison fails and prints the input.
  if (!logs.ok() || logs->size() != 1) return json::Value("<failed>");
  const json::Value* v = logs->front().attributes->Find("k");
  return v ? *v : json::Value("<missing>");
}

// Each row is one AnyValue encoding and the value it must become: camelCase or snake_case keys,
// 64-bit integers as strings, numbers, whole floats or exponent form ("1e3" gives 1000), doubles
// from numbers or the special-value strings, bytes as lowercase hex, and empty, null or unknown
// value kinds as null.
TEST(DecodeJsonTest, AttributeValueEncodings) {
  // In a kvlist with a repeated key the later entry replaces the earlier one, so the expected
  // object holds only a=2 although a=true came first.
  json::Object last_wins;
  last_wins.Set("a", 2);
  struct Case {
    const char* value;
    json::Value want;
  } cases[] = {
      {R"({"stringValue":"x"})", "x"},
      {R"({"string_value":"x"})", "x"},
      {R"({"intValue":"-5"})", int64_t{-5}},
      {R"({"intValue":5})", 5},
      {R"({"intValue":5.0})", 5},
      {R"({"intValue":"1e3"})", 1000},
      {R"({"intValue":"9223372036854775807"})", std::numeric_limits<int64_t>::max()},
      {R"({"doubleValue":1})", 1.0},
      {R"({"doubleValue":"2.5"})", 2.5},
      {R"({"doubleValue":"Infinity"})", std::numeric_limits<double>::infinity()},
      {R"({"doubleValue":"-Infinity"})", -std::numeric_limits<double>::infinity()},
      {R"({"boolValue":false})", false},
      {R"({"bytesValue":"Aas="})", "01ab"},
      {R"({"bytesValue":"_w"})", "ff"},  // URL-safe alphabet, no padding
      {R"({"arrayValue":{}})", json::Array{}},
      {R"({"arrayValue":{"values":[{"intValue":1},{}]}})", json::Array{1, nullptr}},
      {R"({"kvlistValue":{"values":[{"key":"a","value":{"boolValue":true}},{"key":"a","value":{"intValue":2}}]}})",
       last_wins},
      {R"({})", nullptr},
      {R"({"stringValue":null})", nullptr},
      {R"({"futureValue":1})", nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeAttribute(c.value), c.want) << c.value;
  // NaN is checked apart because it compares unequal to itself, so an EXPECT_EQ against a NaN want
  // could never pass.
  json::Value nan = DecodeAttribute(R"({"doubleValue":"NaN"})");
  ASSERT_TRUE(nan.IsDouble());
  EXPECT_TRUE(std::isnan(nan.AsDouble()));
}

// Each attribute list becomes one map, whatever the order and repetition of
// its keys: the last value of a key wins, as Object::Set applied in order.
TEST(DecodeJsonTest, AttributeListsBuildOneMapWithTheLastValueOfEachKey) {
  // 5000 keys from 100001 to 105000, all six digits long, pushed from the largest down, so the
  // input order runs opposite to their order as strings.
  std::vector<std::string> descending;
  for (int i = 5000; i > 0; --i) descending.push_back(std::to_string(100000 + i));
  // 3000 entries cycling through k0 to k6, so each key repeats 428 or 429 times and the last value
  // of each key is the largest n for its residue mod 7.
  std::vector<std::string> repeated;
  for (int i = 0; i < 3000; ++i) repeated.push_back("k" + std::to_string(i % 7));
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> lists;  // the span's "attributes" members, in order
  } cases[] = {
      {"scattered repeats", {{"b", "a", "b", "c", "a", ""}}},
      {"back-to-back repeats", {{"x", "x", "x", "a", "a"}}},
      {"a second list adds to the first", {{"b", "a"}, {"a", "c"}}},
      {"thousands of keys in descending order", {descending}},
      {"thousands of entries over seven keys", {repeated}},
  };
  // Each case is written out as span JSON while the same entries are applied to `want` with
  // Object::Set in the same order, which makes `want` the map the decoder must produce.
  for (const Case& c : cases) {
    std::string span = R"({"name":"s")";
    json::Object want;
    // `n` runs across all lists of a case, so each entry carries a distinct integer and the
    // surviving value shows which entry won; for {"b","a","b","c","a",""} the map is b=2, a=4,
    // c=3, ""=5.
    int n = 0;
    for (const auto& keys : c.lists) {
      // Each list becomes its own "attributes" member, so a two-list case writes the member twice
      // and the decoder must merge the second into the first.
      span += R"(,"attributes":[)";
      for (size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) span += ',';
        span += R"({"key":")" + keys[i] + R"(","value":{"intValue":)" + std::to_string(n) + "}}";
        want.Set(keys[i], n++);
      }
      span += ']';
    }
    span += '}';
    auto spans = DecodeTracesJson(R"({"resourceSpans":[{"scopeSpans":[{"spans":[)" + span + "]}]}]}");
    ASSERT_TRUE(spans.ok()) << c.name << ": " << spans.status().message();
    ASSERT_EQ(spans->size(), 1u) << c.name;
    EXPECT_TRUE(*spans->front().attributes == want) << c.name;
  }
}

// Requests that are empty or null at any level, or hold only unknown members, decode to no records
// without error. A metric with only a name gives no points, and a span written as an empty object
// still becomes one record with defaults.
TEST(DecodeJsonTest, EmptyAndMinimalRequests) {
  for (const char* request : {"{}", R"({"resourceSpans":null})", R"({"resourceSpans":[{}]})",
                              R"({"resourceSpans":[{"scopeSpans":[{}]}]})", R"({"unknown":[1,2,3]})"}) {
    auto spans = DecodeTracesJson(request);
    ASSERT_TRUE(spans.ok()) << request << ": " << spans.status().message();
    EXPECT_TRUE(spans->empty()) << request;
  }
  auto logs = DecodeLogsJson("{}");
  ASSERT_TRUE(logs.ok());
  EXPECT_TRUE(logs->empty());
  auto points = DecodeMetricsJson(R"({"resourceMetrics":[{"scopeMetrics":[{"metrics":[{"name":"m"}]}]}]})");
  ASSERT_TRUE(points.ok());
  EXPECT_TRUE(points->empty());

  auto bare = DecodeTracesJson(R"({"resourceSpans":[{"scopeSpans":[{"spans":[{}]}]}]})");
  ASSERT_TRUE(bare.ok());
  ASSERT_EQ(bare->size(), 1u);
  // A bare span gets empty ids, the unspecified kind, the unset status and start time zero. Both
  // attribute maps are allocated and empty rather than null.
  const records::Span& s = bare->front();
  EXPECT_EQ(s.trace_id, "");
  EXPECT_EQ(s.kind, records::SpanKind::kUnspecified);
  EXPECT_EQ(s.status.code, records::SpanStatusCode::kUnset);
  EXPECT_EQ(s.start_time, Timestamp::FromUnixNanos(0));
  ASSERT_NE(s.attributes, nullptr);
  ASSERT_NE(s.resource.attributes, nullptr);
  EXPECT_TRUE(s.resource.attributes->empty());
}

// Puts `span` after a valid span named "ok", so a failing case also shows that one bad span fails
// the whole request instead of being dropped alone.
std::string SpanRequest(std::string_view span) {
  return R"({"resourceSpans":[{"scopeSpans":[{"spans":[{"name":"ok"},)" + std::string(span) + "]}]}]}";
}

// Wraps a string leaf in `levels` kvlists; NestedKvlists(2) is a kvlist mapping k to a kvlist
// mapping k to "leaf".
std::string NestedKvlists(int levels) {
  std::string value = R"({"stringValue":"leaf"})";
  for (int i = 0; i < levels; ++i) value = R"({"kvlistValue":{"values":[{"key":"k","value":)" + value + "}]}}";
  return value;
}

// Each case must fail the whole trace request with a message containing `error`. 600 nested arrays
// exceed the parser's own depth limit and give "invalid JSON". Kvlists nested one past
// kMaxValueDepth parse, then fail in the decoder with a message about nesting.
TEST(DecodeJsonTest, MalformedRequestsFailWhole) {
  struct Case {
    const char* name;
    std::string request;
    const char* error;
  } cases[] = {
      {"empty body", "", "invalid JSON"},
      {"unterminated object", "{", "invalid JSON"},
      {"trailing garbage", "{} x", "invalid JSON"},
      {"root is not an object", "[]", "request: expected an object"},
      {"nesting beyond the parser's limit", R"({"x":)" + std::string(600, '[') + std::string(600, ']') + "}",
       "invalid JSON"},
      {"values nested too deep",
       SpanRequest(R"({"attributes":[{"key":"k","value":)" + NestedKvlists(kMaxValueDepth + 1) + "}]}"), "nested"},
      {"list that is not an array", R"({"resourceSpans":{}})", "resourceSpans: expected an array"},
      {"span that is not an object", SpanRequest("1"), "spans: expected an object"},
      {"name that is not a string", SpanRequest(R"({"name":5})"), "name: expected a string"},
      {"trace id not hex", SpanRequest(R"({"traceId":"zz02030405060708090a0b0c0d0e0f10"})"), "traceId: not hex"},
      {"trace id too short", SpanRequest(R"({"traceId":"0102"})"), "want 32 hex digits"},
      {"span id too long", SpanRequest(R"({"spanId":"0102030405060708090a"})"), "want 16 hex digits"},
      {"bytes not base64", SpanRequest(R"({"attributes":[{"key":"k","value":{"bytesValue":"!!"}}]})"), "not base64"},
      {"unknown enum name", SpanRequest(R"({"kind":"SPAN_KIND_BOGUS"})"), "kind: unknown enum value"},
      {"negative time", SpanRequest(R"({"startTimeUnixNano":-1})"), "out of range"},
      {"time that is not a number", SpanRequest(R"({"startTimeUnixNano":"soon"})"), "not an unsigned integer"},
      {"fractional integer", SpanRequest(R"({"attributes":[{"key":"k","value":{"intValue":1.5}}]})"),
       "intValue: not an integer"},
      {"double that is not a number", SpanRequest(R"({"attributes":[{"key":"k","value":{"doubleValue":"x"}}]})"),
       "doubleValue: not a number"},
      {"attribute list that is not an array", SpanRequest(R"({"attributes":{}})"), "attributes: expected an array"},
      // Members nobody reads must still be valid JSON.
      {"bad array in an unknown request member", R"({"resourceSpans":[],"unknown":[1,,2]})", "invalid JSON"},
      {"bad number in an unknown span member", SpanRequest(R"({"name":"s","future":012})"), "invalid JSON"},
      {"bad escape in an unknown span member", SpanRequest(R"({"future":"\x41"})"), "invalid JSON"},
      {"invalid UTF-8 in an unknown span member", SpanRequest("{\"future\":\"\xc3\x28\"}"), "invalid JSON"},
      {"control character in a string", SpanRequest("{\"name\":\"a\tb\"}"), "invalid JSON"},
      {"bad atom in an unknown span member", SpanRequest(R"({"future":tru})"), "invalid JSON"},
      {"missing colon in an unknown object", SpanRequest(R"({"future":{"a" 1}})"), "invalid JSON"},
      {"garbage after the root", SpanRequest(R"({"name":"s"})") + " {}", "invalid JSON"},
      {"decode error after a list of good spans", R"({"resourceSpans":[{"scopeSpans":[{"spans":[{"name":"a"}]}]},5]})",
       "resourceSpans: expected an object"},
  };
  // Syntax cases in members no decoder reads still give "invalid JSON", so the whole text must be
  // valid before any of it counts. The last case fails on a later resource entry after good spans,
  // and the request still fails as a whole.
  for (const auto& c : cases) {
    auto spans = DecodeTracesJson(c.request);
    ASSERT_FALSE(spans.ok()) << c.name;
    EXPECT_NE(spans.status().message().find(c.error), std::string::npos) << c.name << ": " << spans.status().message();
  }
  // Type checks reach metrics and logs too: an isMonotonic given as a string fails, and so does
  // severityNumber 1e10, each with a message naming the member.
  auto points = DecodeMetricsJson(
      R"({"resourceMetrics":[{"scopeMetrics":[{"metrics":[{"sum":{"isMonotonic":"yes","dataPoints":[{}]}}]}]}]})");
  ASSERT_FALSE(points.ok());
  EXPECT_NE(points.status().message().find("isMonotonic"), std::string::npos);
  auto logs = DecodeLogsJson(R"({"resourceLogs":[{"scopeLogs":[{"logRecords":[{"severityNumber":1e10}]}]}]})");
  ASSERT_FALSE(logs.ok());
  EXPECT_NE(logs.status().message().find("severityNumber"), std::string::npos);
}

// The single-pass reader must decode what it takes exactly as the tree
// reader does, and give the others up to it. Each request says whether the
// single-pass reader takes it.
TEST(DecodeJsonTest, SinglePassReaderMatchesTheTreeReader) {
  // Opens one resource, one scope and the span list; cases append their spans and the closing
  // brackets.
  const std::string spans_of = R"({"resourceSpans":[{"scopeSpans":[{"spans":[)";
  struct Case {
    const char* name;
    std::string request;
    // Whether DecodeTracesJsonStream returns true. It gives up on a resource or scope written
    // after its list, on a span list repeated after a bad first one, on a surrogate pair, and on a
    // number beyond the double range.
    bool taken;
  } cases[] = {
      {"the trace fixture", TraceRequestJson(), true},
      {"white space everywhere",
       " {\n \"resourceSpans\" : [ { \"scopeSpans\" : [ { \"spans\" : [ { \"name\" : \"s\" , "
       "\"kind\" : 2 } ] } ] } ] }\t\r\n",
       true},
      {"escapes and UTF-8 in strings",
       spans_of + R"({"name":"a\"b\\c\/d\b\f\n\r\t\u00e9\u20ac\u0041","attributes":[{"key":"k\u00e9y",)" +
           R"("value":{"stringValue":"caf\u00e9 )"
           "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"
           R"( and a longer tail after them"}}]}]}]}]})",
       true},
      {"escaped member names", spans_of + R"({"n\u0061me":"s","traceId":"0102030405060708090a0b0c0d0e0f10"}]}]}]})",
       true},
      {"numbers of every form",
       spans_of + R"({"startTimeUnixNano":18446744073709551615,"endTimeUnixNano":1.7e18,"attributes":[)" +
           R"({"key":"a","value":{"intValue":-9223372036854775808}},{"key":"b","value":{"doubleValue":-0.0}},)" +
           R"({"key":"c","value":{"doubleValue":1E-7}},{"key":"d","value":{"doubleValue":-0}},)" +
           R"({"key":"e","value":{"doubleValue":12345678901234567890}},{"key":"f","value":{"intValue":"-12"}}]}]}]}]})",
       true},
      {"schema URLs after the lists",
       R"({"resourceSpans":[{"scopeSpans":[{"spans":[{"name":"a"},{"name":"b"}],"schemaUrl":"s1"},)"
       R"({"spans":[{"name":"c"}]}],"schemaUrl":"r1"},{"scopeSpans":[{"spans":[{"name":"d"}]}]}]})",
       true},
      {"two resource lists", R"({"resourceSpans":[{"scopeSpans":[{"spans":[{"name":"a"}]}]}],"resourceSpans":[]})",
       true},
      {"a resource after its scopes",
       R"({"resourceSpans":[{"scopeSpans":[{"spans":[{"name":"a"}]}],"resource":{"attributes":[]}}]})", false},
      {"a scope after its spans",
       R"({"resourceSpans":[{"scopeSpans":[{"spans":[{"name":"a"}],"scope":{"name":"x"}}]}]})", false},
      {"a span list given twice, the first one bad",
       R"({"resourceSpans":[{"scopeSpans":[{"spans":[{"name":5}],"spans":[{"name":"b"}]}]}]})", false},
      {"a surrogate pair", spans_of + R"({"name":"\ud83d\ude00"}]}]}]})", false},
      {"a float beyond the float range", spans_of + R"({"future":1e999,"name":"s"}]}]}]})", false},
  };
  // The tree reader is the reference. The stream reader must return `taken`, and DecodeTracesJson
  // must match the tree reader's outcome. When the stream reader took the request, its records
  // must match as well.
  for (const Case& c : cases) {
    auto tree = DecodeTracesJsonTree(c.request, nullptr);
    std::vector<records::Span> single_pass;
    EXPECT_EQ(DecodeTracesJsonStream(c.request, nullptr, single_pass), c.taken) << c.name;
    auto decoded = DecodeTracesJson(c.request);
    ASSERT_EQ(decoded.ok(), tree.ok()) << c.name;
    // A request the tree reader rejects must be rejected by DecodeTracesJson with the very same
    // message; there are no records to compare.
    if (!tree.ok()) {
      EXPECT_EQ(decoded.status().message(), tree.status().message()) << c.name;
      continue;
    }
    EXPECT_EQ(Describe(*decoded), Describe(*tree)) << c.name;
    if (c.taken) EXPECT_EQ(Describe(single_pass), Describe(*tree)) << c.name;
  }

  // The logs stream reader must take the logs fixture and decode it exactly as the logs tree
  // reader does.
  auto logs_tree = DecodeLogsJsonTree(LogsRequestJson(), nullptr);
  ASSERT_TRUE(logs_tree.ok());
  std::vector<records::LogRecord> logs;
  ASSERT_TRUE(DecodeLogsJsonStream(LogsRequestJson(), nullptr, logs));
  EXPECT_EQ(Describe(logs), Describe(*logs_tree));
}

}  // namespace
}  // namespace kelvra::otlp
