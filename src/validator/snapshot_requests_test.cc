#include "validator/snapshot_requests.h"

#include <gtest/gtest.h>

#include "otlp/decode.h"
#include "otlp/pb_reader.h"
#include "otlp/test_records.h"

namespace kelvra::validator {
namespace {

using otlp::testing::Describe;

records::Resource ServiceResource(const std::string& service, bool with_attribute) {
  records::Resource r;
  r.service_name = service;
  json::Object attributes;
  attributes.Set("host.name", "box");
  if (with_attribute) attributes.Set("service.name", service);
  r.attributes = json::MakeAttributes(std::move(attributes));
  return r;
}

records::Span MakeSpan(int n, const records::Resource& resource, const std::string& scope) {
  records::Span s;
  s.trace_id = "0102030405060708090a0b0c0d0e0f10";
  s.span_id = "00000000000000" + std::string(n < 10 ? "0" : "") + std::to_string(n);
  s.name = "span-" + std::to_string(n);
  s.kind = records::SpanKind::kServer;
  s.start_time = Timestamp::FromUnixNanos(1'000 + n);
  s.end_time = Timestamp::FromUnixNanos(2'000 + n);
  s.duration_ms = 0.001;
  s.status.code = records::SpanStatusCode::kOk;
  s.attributes = json::MakeAttributes(json::Object());
  s.resource = resource;
  s.scope.name = scope;
  return s;
}

// Counts the entries of a repeated message field at the top of `message`.
int CountField(std::string_view message, uint32_t number) {
  otlp::PbReader reader(message);
  otlp::PbField field;
  int count = 0;
  while (reader.Next(field)) count += field.Is(number, otlp::WireType::kLen);
  return count;
}

std::vector<std::string_view> Fields(std::string_view message, uint32_t number) {
  otlp::PbReader reader(message);
  otlp::PbField field;
  std::vector<std::string_view> out;
  while (reader.Next(field)) {
    if (field.Is(number, otlp::WireType::kLen)) out.push_back(field.bytes);
  }
  return out;
}

// Records of two services, interleaved across two scopes: the checker gets
// one resource entry per service and one scope entry per scope, and decoding
// the request gives the same records (with service.name now an attribute).
TEST(SnapshotRequestsTest, GroupsInterleavedRecordsAndRoundTrips) {
  const records::Resource a_plain = ServiceResource("a", false);
  const records::Resource a_named = ServiceResource("a", true);
  const records::Resource b = ServiceResource("b", true);
  records::TelemetrySnapshot snapshot;
  snapshot.spans = {MakeSpan(1, a_plain, "s1"), MakeSpan(2, b, "s1"), MakeSpan(3, a_named, "s2"),
                    MakeSpan(4, a_plain, "s1")};

  const SnapshotRequests requests = BuildSnapshotRequests(snapshot);
  ASSERT_EQ(requests.traces.size(), 1u);
  EXPECT_TRUE(requests.metrics.empty());
  EXPECT_TRUE(requests.logs.empty());
  const auto resources = Fields(requests.traces[0], 1);
  ASSERT_EQ(resources.size(), 2u);
  EXPECT_EQ(CountField(resources[0], 2), 2);  // service a: scopes s1 and s2
  EXPECT_EQ(CountField(resources[1], 2), 1);  // service b: s1

  auto decoded = otlp::DecodeTracesProto(requests.traces[0]);
  ASSERT_TRUE(decoded.ok()) << decoded.status().message();
  std::vector<records::Span> expected = {MakeSpan(1, a_named, "s1"), MakeSpan(4, a_named, "s1"),
                                         MakeSpan(3, a_named, "s2"), MakeSpan(2, b, "s1")};
  EXPECT_EQ(Describe(*decoded), Describe(expected));
}

TEST(SnapshotRequestsTest, MetricKindsAndTemporality) {
  auto point = [](std::string type, std::string temporality) {
    records::MetricDataPoint p;
    p.name = "requests";
    p.type = std::move(type);
    p.temporality = std::move(temporality);
    p.value = 3;
    p.timestamp = Timestamp::FromUnixNanos(5'000);
    p.resource = ServiceResource("a", true);
    p.scope.name = "meter";
    return p;
  };
  records::TelemetrySnapshot snapshot;
  snapshot.metrics = {point("sum", "delta"), point("sum", "cumulative"), point("counter", "delta"),
                      point("strange", "")};
  const SnapshotRequests requests = BuildSnapshotRequests(snapshot);
  ASSERT_EQ(requests.metrics.size(), 1u);
  const auto scopes = Fields(Fields(requests.metrics[0], 1).at(0), 2);
  ASSERT_EQ(scopes.size(), 1u);
  // One metric per temporality ("counter" joins the delta sum), one gauge.
  EXPECT_EQ(CountField(scopes[0], 2), 3);

  auto decoded = otlp::DecodeMetricsProto(requests.metrics[0]);
  ASSERT_TRUE(decoded.ok());
  ASSERT_EQ(decoded->size(), 4u);
  EXPECT_EQ((*decoded)[0].type, "sum");
  EXPECT_EQ((*decoded)[1].type, "sum");  // the counter, grouped with the first delta sum
  EXPECT_EQ((*decoded)[1].temporality, "delta");
  EXPECT_EQ((*decoded)[2].temporality, "cumulative");
  EXPECT_EQ((*decoded)[3].type, "gauge");
}

// Requests stay under the size limit and together carry every record; a
// record whose ids cannot be decoded is skipped and counted.
TEST(SnapshotRequestsTest, BoundedRequestsAndUndecodableIds) {
  records::TelemetrySnapshot snapshot;
  for (int i = 1; i <= 90; ++i) snapshot.spans.push_back(MakeSpan(i, ServiceResource("a", true), "s"));
  snapshot.spans[10].span_id = "not-hex-not-hex!";
  snapshot.spans[20].parent_span_id = "abc";
  records::LogRecord log;
  log.body = "hello";
  log.trace_id = "zz";
  snapshot.logs = {log};

  const size_t limit = 2000;
  const SnapshotRequests requests = BuildSnapshotRequests(snapshot, limit);
  EXPECT_EQ(requests.skipped_records, 3u);
  EXPECT_TRUE(requests.logs.empty());
  EXPECT_GT(requests.traces.size(), 1u);
  size_t total = 0;
  for (const std::string& request : requests.traces) {
    EXPECT_LE(request.size(), limit);
    auto decoded = otlp::DecodeTracesProto(request);
    ASSERT_TRUE(decoded.ok());
    total += decoded->size();
  }
  EXPECT_EQ(total, 88u);  // 90 spans less the two with bad ids
}

}  // namespace
}  // namespace kelvra::validator
