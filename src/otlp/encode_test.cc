/*
 * Checks the protobuf encoder against the protobuf decoder. Fixture records must survive an encode
 * and decode unchanged. Adjacent records that share a resource and scope must share one resource
 * entry, while a change of resource must start a new one. CountResourceEntries reads only the top
 * level of an encoded request to count those entries.
 */
#include "otlp/encode.h"

#include <gtest/gtest.h>

#include "otlp/decode.h"
#include "otlp/pb_reader.h"
#include "otlp/test_fixtures.h"
#include "otlp/test_records.h"

namespace kelvra::otlp {
namespace {

using namespace testing;

// Records decoded from a request, encoded and decoded again, are unchanged.
TEST(EncodeProtoTest, RoundTripsDecodedRecords) {
  auto spans = DecodeTracesProto(TraceRequestProto());
  ASSERT_TRUE(spans.ok());
  auto spans_again = DecodeTracesProto(EncodeTracesProto(*spans));
  ASSERT_TRUE(spans_again.ok()) << spans_again.status().message();
  EXPECT_EQ(Describe(*spans_again), Describe(*spans));

  auto points = DecodeMetricsProto(MetricsRequestProto());
  ASSERT_TRUE(points.ok());
  auto points_again = DecodeMetricsProto(EncodeMetricsProto(*points));
  ASSERT_TRUE(points_again.ok()) << points_again.status().message();
  EXPECT_EQ(Describe(*points_again), Describe(*points));

  auto logs = DecodeLogsProto(LogsRequestProto());
  ASSERT_TRUE(logs.ok());
  auto logs_again = DecodeLogsProto(EncodeLogsProto(*logs));
  ASSERT_TRUE(logs_again.ok()) << logs_again.status().message();
  EXPECT_EQ(Describe(*logs_again), Describe(*logs));
}

// Counts top-level length-delimited fields with number 1, the resource entries of an export
// request, without decoding any further.
size_t CountResourceEntries(const std::string& request) {
  size_t n = 0;
  PbReader reader(request);
  PbField field;
  while (reader.Next(field)) n += field.Is(1, WireType::kLen);
  return n;
}

TEST(EncodeProtoTest, GroupsAdjacentRecordsOfOneResourceAndScope) {
  auto spans = DecodeTracesProto(TraceRequestProto());
  ASSERT_TRUE(spans.ok());
  std::vector<records::Span> mixed = {(*spans)[0], (*spans)[1], (*spans)[0]};
  json::Object other;
  other.Set("service.name", "other");
  mixed[1].resource = records::Resource{"other", json::MakeAttributes(other), ""};
  mixed[1].scope.name = "other-scope";
  // In `mixed` each span differs from the one before; in `same` all share.
  std::vector<records::Span> same = {(*spans)[0], (*spans)[1], (*spans)[0]};

  // Three spans whose resource changes at each step make three resource entries, and three spans
  // sharing one resource make a single entry.
  EXPECT_EQ(CountResourceEntries(EncodeTracesProto(mixed)), 3u);
  EXPECT_EQ(CountResourceEntries(EncodeTracesProto(same)), 1u);
  auto decoded = DecodeTracesProto(EncodeTracesProto(mixed));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(Describe(*decoded), Describe(mixed));
  // An empty span list encodes to an empty string, since no resource entry is ever opened.
  EXPECT_EQ(EncodeTracesProto({}), "");
}

}  // namespace
}  // namespace kelvra::otlp
