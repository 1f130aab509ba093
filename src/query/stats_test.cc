/*
 * Checks the three whole-store reads against an empty store and against a fixture of five spans
 * over two traces, three metric points and two logs. Rows and counters are compared as JSON text,
 * which also pins the field names, their order and the null of an average that has no spans behind
 * it.
 */
#include "query/stats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/json.h"
#include "query/test_fixtures.h"

namespace kelvra::query {
namespace {

using testing::AddLogs;
using testing::AddPoints;
using testing::AddSpans;
using testing::NewStore;
using testing::ToJsonText;
using Strings = std::vector<std::string>;

TEST(StatsTest, EmptyStore) {
  auto store = NewStore();
  EXPECT_EQ(ToJsonText(QueryStats(*store)),
            R"({"spanCount":0,"dataPointCount":0,"metricNameCount":0,"logCount":0,"traceCount":0,"serviceNames":[]})");
  EXPECT_TRUE(ServiceStatsAll(*store).empty());
  const records::TelemetrySnapshot snapshot = SnapshotTelemetry(*store);
  EXPECT_TRUE(snapshot.spans.empty() && snapshot.metrics.empty() && snapshot.logs.empty());
}

// Services a and b have spans in t1, b also has one in t2, and the fifth span has no service.
// metrics-only and logs-only appear only in a metric point and a log, and one point has an empty
// service.
class FilledStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AddSpans(
        *store_,
        {
            {.trace = "t1", .id = "1", .service = "a", .start_ms = 0, .end_ms = 10, .kind = records::SpanKind::kClient},
            {.trace = "t1", .id = "2", .service = "a", .start_ms = 0, .end_ms = 30},
            {.trace = "t1",
             .id = "3",
             .service = "b",
             .start_ms = 0,
             .end_ms = 4,
             .code = records::SpanStatusCode::kError,
             .kind = records::SpanKind::kServer},
            {.trace = "t2",
             .id = "4",
             .service = "b",
             .start_ms = 0,
             .end_ms = 8,
             .code = records::SpanStatusCode::kUnset,
             .kind = records::SpanKind::kServer},
            {.trace = "t2", .id = "5", .service = "", .start_ms = 0, .end_ms = 1},
        });
    AddPoints(
        *store_,
        {{.name = "m1", .service = "metrics-only"}, {.name = "m1", .service = "a"}, {.name = "m2", .service = ""}});
    AddLogs(*store_, {{.body = "x", .service = "logs-only"}, {.body = "y", .service = "a"}});
  }

  std::unique_ptr<store::Store> store_ = NewStore();
};

TEST_F(FilledStoreTest, Stats) {
  const Stats stats = QueryStats(*store_);
  EXPECT_EQ(stats.span_count, 5);
  EXPECT_EQ(stats.data_point_count, 3);
  // Two distinct metric names, m1 and m2, across three points.
  EXPECT_EQ(stats.metric_name_count, 2);
  EXPECT_EQ(stats.log_count, 2);
  // Two distinct trace ids, t1 and t2, over five spans.
  EXPECT_EQ(stats.trace_count, 2);
  // Spans without a service are not listed here.
  EXPECT_EQ(stats.service_names, (Strings{"a", "b", "logs-only", "metrics-only"}));
}

// Worked rows: a has spans of 10 and 30 ms in t1, so avg 20 and client avg 10. b has a 4 ms error
// span in t1 and an 8 ms span in t2, so two traces, one error, and avg and server avg 6. The 1 ms
// span without a service is listed under "unknown", last in byte order, though the stats' service
// list leaves it out.
TEST_F(FilledStoreTest, ServiceStatsAll) {
  const auto rows = ServiceStatsAll(*store_);
  Strings json;
  for (const ServiceStats& row : rows) json.push_back(ToJsonText(row));
  EXPECT_EQ(
      json,
      (Strings{
          R"({"name":"a","traceCount":1,"spanCount":2,"errorCount":0,"avgDurationMs":20,"avgClientDurationMs":10,"avgServerDurationMs":null})",
          R"({"name":"b","traceCount":2,"spanCount":2,"errorCount":1,"avgDurationMs":6,"avgClientDurationMs":null,"avgServerDurationMs":6})",
          R"({"name":"logs-only","traceCount":0,"spanCount":0,"errorCount":0,"avgDurationMs":null,"avgClientDurationMs":null,"avgServerDurationMs":null})",
          R"({"name":"metrics-only","traceCount":0,"spanCount":0,"errorCount":0,"avgDurationMs":null,"avgClientDurationMs":null,"avgServerDurationMs":null})",
          R"({"name":"unknown","traceCount":1,"spanCount":1,"errorCount":0,"avgDurationMs":1,"avgClientDurationMs":null,"avgServerDurationMs":null})",
      }));
}

// Spans, points and logs come out in the order they were added, so the first span added is at the
// front and the last point added is at the back.
TEST_F(FilledStoreTest, SnapshotCopiesEveryBufferOldestFirst) {
  const records::TelemetrySnapshot snapshot = SnapshotTelemetry(*store_);
  ASSERT_EQ(snapshot.spans.size(), 5u);
  EXPECT_EQ(snapshot.spans.front().span_id, "1");
  ASSERT_EQ(snapshot.metrics.size(), 3u);
  EXPECT_EQ(snapshot.metrics.back().name, "m2");
  ASSERT_EQ(snapshot.logs.size(), 2u);
  EXPECT_EQ(snapshot.logs.front().body, "x");
}

}  // namespace
}  // namespace kelvra::query
