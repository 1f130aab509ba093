/*
 * Pins the exact JSON text of each result type: key order, which members drop out when empty, and
 * where null appears instead. Each case builds a value, serializes it with ToJsonText and compares
 * the whole string. Nested spans and points are expected to match their own standalone
 * serialization, joined in by text.
 */
#include "query/json.h"

#include <gtest/gtest.h>

#include <string>

#include "query/test_fixtures.h"

namespace kelvra::query {
namespace {

using testing::AtMs;
using testing::MakePoint;
using testing::MakeSpan;
using testing::ToJsonText;

// The full summary sets every member, and the second preview has an empty service so that key
// drops out inside the spans array.
TEST(QueryJsonTest, TraceSummaryOmitsEmptyFields) {
  TraceSummary full{"t1",
                    "GET /",
                    "api",
                    2,
                    12.5,
                    "mixed",
                    true,
                    {SpanPreview{"s1", "GET /", records::SpanKind::kServer, 12.5, records::SpanStatusCode::kOk, "api"},
                     SpanPreview{"s2", "db", records::SpanKind::kClient, 0.25, records::SpanStatusCode::kError, ""}},
                    {"api", "db"},
                    AtMs(5)};
  EXPECT_EQ(ToJsonText(full),
            R"({"traceId":"t1","rootSpanName":"GET /","serviceName":"api","spanCount":2,"durationMs":12.5,)"
            R"("status":"mixed","isGenAI":true,"spans":[)"
            R"({"spanId":"s1","name":"GET /","kind":"SERVER","durationMs":12.5,"statusCode":"OK","serviceName":"api"},)"
            R"({"spanId":"s2","name":"db","kind":"CLIENT","durationMs":0.25,"statusCode":"ERROR"}],)"
            R"("serviceNames":["api","db"],"startTimeUnixNano":"2023-11-14T22:13:20.005Z"})");

  // With isGenAI false, empty strings and no previews, those keys disappear. serviceNames still
  // appears as [], a negative duration is written as it is, and the unset start time is still
  // written as a timestamp.
  TraceSummary bare{"t2", "", "", 0, -3, "unset", false, {}};
  EXPECT_EQ(ToJsonText(bare),
            R"({"traceId":"t2","rootSpanName":"","spanCount":0,"durationMs":-3,"status":"unset","serviceNames":[],)"
            R"("startTimeUnixNano":"0001-01-01T00:00:00Z"})");
}

// Only the head members come before spans, because the empty service name is omitted. The span
// must come out exactly as it does when serialized alone.
TEST(QueryJsonTest, TraceDetailListsFullSpans) {
  TraceDetail detail;
  detail.trace_id = "t1";
  detail.root_span_name = "root";
  detail.span_count = 1;
  detail.duration_ms = 1;
  detail.status = "ok";
  records::Span span = MakeSpan(
      {.trace = "t1", .id = "s1", .name = "root", .start_ms = 0, .end_ms = 1, .code = records::SpanStatusCode::kOk});
  detail.spans.push_back(span);
  std::string want = R"({"traceId":"t1","rootSpanName":"root","spanCount":1,"durationMs":1,"status":"ok","spans":[)";
  want += ToJsonText(span) + "]}";
  EXPECT_EQ(ToJsonText(detail), want);
}

// A zero seriesCount and empty description, unit, service and scope all drop out. Filling them in
// adds each key in its fixed place.
TEST(QueryJsonTest, MetricGroupOmitsEmptyFields) {
  MetricGroup bare;
  bare.name = "m";
  bare.type = "sum";
  bare.data_point_count = 3;
  EXPECT_EQ(ToJsonText(bare), R"({"name":"m","type":"sum","dataPointCount":3})");

  MetricGroup full = bare;
  full.description = "d";
  full.unit = "ms";
  full.service_name = "svc";
  full.scope_name = "sc";
  full.series_count = 2;
  full.data_points.push_back(MakePoint({.name = "m", .at_ms = 0, .type = "sum"}));
  EXPECT_EQ(ToJsonText(full),
            R"({"name":"m","description":"d","unit":"ms","type":"sum","serviceName":"svc","scopeName":"sc",)"
            R"("seriesCount":2,"dataPointCount":3,"dataPoints":[)" +
                ToJsonText(full.data_points[0]) + "]}");
}

TEST(QueryJsonTest, StatsAndServiceStats) {
  Stats stats{1, 2, 3, 4, 5, {"a", "b"}};
  EXPECT_EQ(
      ToJsonText(stats),
      R"({"spanCount":1,"dataPointCount":2,"metricNameCount":3,"logCount":4,"traceCount":5,"serviceNames":["a","b"]})");
  // nullopt becomes null while 0.0 stays 0, so absence and zero can be told apart.
  ServiceStats row{"svc", 1, 2, 0, 1.5, std::nullopt, 0.0};
  EXPECT_EQ(
      ToJsonText(row),
      R"({"name":"svc","traceCount":1,"spanCount":2,"errorCount":0,"avgDurationMs":1.5,"avgClientDurationMs":null,"avgServerDurationMs":0})");
}

}  // namespace
}  // namespace kelvra::query
