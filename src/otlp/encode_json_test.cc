/*
 * Checks the OTLP/JSON encoder by encoding records to one line, decoding that line with the JSON
 * decoder and comparing the Describe text of the two record lists. The records come from three
 * sources: the protobuf and JSON fixtures, a span edited to hold values that JSON numbers cannot
 * carry exactly, and an empty list. The empty list must still produce a complete request.
 */
#include "otlp/encode_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "otlp/decode.h"
#include "otlp/test_fixtures.h"
#include "otlp/test_records.h"

namespace kelvra::otlp {
namespace {

using namespace testing;

// Matches the signature of the JSON decoders, so ExpectRoundTrip can take DecodeTracesJson and its
// siblings by pointer; every call here passes nullptr as the second argument.
template <typename Record>
using Decoder = StatusOr<std::vector<Record>> (*)(std::string_view, std::vector<Record>*);

// Encodes `records` as one OTLP/JSON line, decodes it again and compares.
template <typename Record>
void ExpectRoundTrip(const std::vector<Record>& records, void (*append)(std::span<const Record>, std::string&),
                     Decoder<Record> decode) {
  std::string line;
  append(records, line);
  // The line must contain no raw newline, so any newline inside a value has to reach the line
  // escaped.
  EXPECT_EQ(line.find('\n'), std::string::npos) << "one request per line";
  auto again = decode(line, nullptr);
  ASSERT_TRUE(again.ok()) << again.status().message() << "\n" << line;
  // Comparing Describe text rather than the records themselves makes a failure print a readable
  // difference, and the encoded line is appended to help find it.
  EXPECT_EQ(Describe(*again), Describe(records)) << line;
}

// The fixtures of both encodings cover every attribute type, events, links,
// every metric kind and log bodies of each kind.
TEST(EncodeJsonTest, RoundTripsDecodedRecords) {
  // Records from both decoders are encoded, so a record shape that only one decoder produces is
  // still covered.
  for (auto decoded : {DecodeTracesProto(TraceRequestProto()), DecodeTracesJson(TraceRequestJson())}) {
    ASSERT_TRUE(decoded.ok());
    ExpectRoundTrip<records::Span>(*decoded, &AppendTracesJson, &DecodeTracesJson);
  }
  for (auto decoded : {DecodeMetricsProto(MetricsRequestProto()), DecodeMetricsJson(MetricsRequestJson())}) {
    ASSERT_TRUE(decoded.ok());
    ExpectRoundTrip<records::MetricDataPoint>(*decoded, &AppendMetricsJson, &DecodeMetricsJson);
  }
  for (auto decoded : {DecodeLogsProto(LogsRequestProto()), DecodeLogsJson(LogsRequestJson())}) {
    ASSERT_TRUE(decoded.ok());
    ExpectRoundTrip<records::LogRecord>(*decoded, &AppendLogsJson, &DecodeLogsJson);
  }
}

// Values JSON numbers cannot carry exactly: 64-bit integers, non-finite
// floats, the epoch as a time; and a resource without attributes.
TEST(EncodeJsonTest, ValuesJsonNumbersCannotCarry) {
  auto spans = DecodeTracesJson(TraceRequestJson());
  ASSERT_TRUE(spans.ok());
  records::Span span = (*spans)[0];
  json::Object attributes;
  // The int64 extremes exceed the 53 bits a double holds exactly, so they must travel as quoted
  // decimal strings, as the check on max below expects.
  attributes.Set("max", json::Value(std::numeric_limits<int64_t>::max()));
  attributes.Set("min", json::Value(std::numeric_limits<int64_t>::min()));
  attributes.Set("nan", json::Value(std::nan("")));
  attributes.Set("inf", json::Value(-std::numeric_limits<double>::infinity()));
  // 5e-324 is the smallest positive double; getting it back exactly shows that its text form
  // survives the round trip.
  attributes.Set("tiny", json::Value(5e-324));
  span.attributes = json::MakeAttributes(std::move(attributes));
  span.start_time = Timestamp::FromUnixNanos(0);
  // The end time is built from the largest int64 nanosecond count through the unsigned
  // constructor, so the time field is tested at its upper edge as well as at zero.
  span.end_time = Timestamp::FromUnixNanosUnsigned(std::numeric_limits<int64_t>::max());

  std::string line;
  AppendTracesJson(std::vector<records::Span>{span}, line);
  EXPECT_NE(line.find(R"("intValue":"9223372036854775807")"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("doubleValue":"NaN")"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("startTimeUnixNano":"0")"), std::string::npos) << line;
  auto again = DecodeTracesJson(line);
  ASSERT_TRUE(again.ok()) << again.status().message();
  ASSERT_EQ(again->size(), 1u);
  const json::Object& got = *(*again)[0].attributes;
  EXPECT_EQ(got.Find("max")->AsInt(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(got.Find("min")->AsInt(), std::numeric_limits<int64_t>::min());
  EXPECT_TRUE(std::isnan(got.Find("nan")->AsDouble()));
  EXPECT_EQ(got.Find("inf")->AsDouble(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(got.Find("tiny")->AsDouble(), 5e-324);
  EXPECT_EQ((*again)[0].start_time, span.start_time);
  EXPECT_EQ((*again)[0].end_time, span.end_time);
}

TEST(EncodeJsonTest, EmptyInputIsAnEmptyRequest) {
  std::string line;
  AppendLogsJson({}, line);
  // An empty list still yields a full request with an empty resource array; the protobuf encoder,
  // by contrast, returns an empty string for no records.
  EXPECT_EQ(line, R"({"resourceLogs":[]})");
}

}  // namespace
}  // namespace kelvra::otlp
