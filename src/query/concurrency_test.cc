// Queries running while the store is written, overwritten and evicted. Meant
// to run under ThreadSanitizer: the metric and stats queries read the buffers
// in place under the read lock, and nothing they return may point into them.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "query/json.h"
#include "query/logs.h"
#include "query/metrics.h"
#include "query/stats.h"
#include "query/test_fixtures.h"
#include "query/traces.h"

namespace kelvra::query {
namespace {

using testing::MakeLog;
using testing::MakePoint;
using testing::MakeSpan;
using testing::ToJsonText;

// The writes add 300 × 10 = 3000 spans against a capacity of 200, so the store keeps dropping old
// records while the readers run. This is why the readers' upper bounds are tied to kCapacity.
constexpr size_t kCapacity = 200;
constexpr int kBatches = 300;
constexpr int kBatchSize = 10;

// Batch b writes to one of three connections, chosen by b % 3. Record n belongs to trace "t" + n /
// 4, so a trace has at most 4 spans, and n % 4 == 0 marks its root. Every fifth record is an
// error, and metric names cycle through m0 to m3 with attribute k in 0 to 2.
void WriteBatch(store::Store& store, int b) {
  const std::string conn = "http-" + std::to_string(b % 3) + "-pid-1";
  std::vector<records::Span> spans;
  std::vector<records::MetricDataPoint> points;
  std::vector<records::LogRecord> logs;
  for (int i = 0; i < kBatchSize; ++i) {
    const int n = b * kBatchSize + i;
    // Worked case, n = 13: trace "t3", parent "p", end at 16 ms, and status OK because 13 % 5 is
    // 3.
    spans.push_back(MakeSpan({.trace = "t" + std::to_string(n / 4),
                              .id = std::to_string(n),
                              .parent = n % 4 ? "p" : "",
                              .name = "span",
                              .service = conn,
                              .start_ms = n,
                              .end_ms = n + 3,
                              .code = n % 5 ? records::SpanStatusCode::kOk : records::SpanStatusCode::kError}));
    json::Object attrs;
    attrs.Set("k", n % 3);
    points.push_back(
        MakePoint({.name = "m" + std::to_string(n % 4), .service = conn, .at_ms = n, .attributes = std::move(attrs)}));
    logs.push_back(
        MakeLog({.body = "log " + std::to_string(n), .service = conn, .severity_number = n % 24, .at_ms = n}));
  }
  store.AddSpansForConnection(conn, std::move(spans));
  store.AddMetricsForConnection(conn, std::move(points));
  store.AddLogsForConnection(conn, std::move(logs));
  // Batches 24, 49, 74 and so on evict the connection they have just written, so readers see whole
  // services vanish in the middle of a query.
  if (b % 25 == 24) store.EvictConnection(conn);
}

TEST(QueryConcurrency, QueriesDuringWritesAndEvictions) {
  store::Store store(kCapacity, std::chrono::nanoseconds(0), std::make_shared<FakeClock>());
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  // Threads count failures in an atomic rather than calling EXPECT. The main thread checks the
  // count once every reader has been joined.
  const auto check = [&](bool ok) {
    if (!ok) failures++;
  };

  std::vector<std::thread> readers;
  readers.emplace_back([&] {
    while (!done) {
      for (const TraceSummary& s : QueryTraceSummariesFiltered(store, {.span_count = {.min = 1}})) {
        // At most 4 spans share a trace id, so a trace can never report more than 4.
        check(s.span_count >= 1 && s.span_count <= 4 && !s.spans.empty());
        check(ToJsonText(s).find("\"traceId\"") != std::string::npos);
      }
      // Only three service names are ever written, so there can be at most three suggestions.
      check(QueryTraceSummaryFieldValues(store, "serviceName", "http", {}, 0).size() <= 3);
      for (const TraceSummary& s : QueryTracesFiltered(store, "", "span", "", "t", 5, 0)) {
        if (const auto detail = Trace(store, s.trace_id, 0)) check(detail->span_count >= 1);
      }
    }
  });
  readers.emplace_back([&] {
    while (!done) {
      for (const MetricGroup& g : QueryMetricGroupsFiltered(store, {})) {
        // Within one name and service, the attribute k takes only 3 values, which caps
        // series_count at 3.
        check(g.data_point_count >= 1 && g.series_count >= 1 && g.series_count <= 3);
        check(g.data_points.size() <= 8 * static_cast<size_t>(g.series_count));
        for (const records::MetricDataPoint& p : g.data_points) check(p.name == g.name);
      }
      check(QueryMetricsFiltered(store, {.metric_type = "gauge"}, 0, 0).size() <= 12);  // 4 names, 3 services
      check(QueryMetricGroupFieldValues(store, "metricName", "", {}, 0).size() <= 4);
    }
  });
  readers.emplace_back([&] {
    while (!done) {
      check(QueryLogRecordsFiltered(store, {.body_contains = {.include = "LOG"}}).size() <= kCapacity);
      check(QueryLogRecordFieldValues(store, "severityDisplay", "", {}, 0).size() <= 20);
      const Stats stats = QueryStats(store);
      check(stats.span_count <= static_cast<int64_t>(kCapacity) && stats.service_names.size() <= 3);
      for (const ServiceStats& row : ServiceStatsAll(store)) {
        check(row.error_count <= row.span_count && row.trace_count <= row.span_count);
      }
      const records::TelemetrySnapshot snapshot = SnapshotTelemetry(store);
      check(snapshot.spans.size() <= kCapacity);
    }
  });

  // The writes run on the main thread while the three readers loop. `done` is set only after the
  // last batch.
  for (int b = 0; b < kBatches; ++b) WriteBatch(store, b);
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(failures.load(), 0);

  // Once quiet, the queries agree with the stored records.
  std::set<std::pair<std::string, std::string>> groups;
  // Collects the distinct (metric name, service) pairs still stored, for comparison with the
  // number of metric groups.
  for (const records::MetricDataPoint& p : store.SnapshotMetrics()) groups.emplace(p.name, p.resource.service_name);
  EXPECT_EQ(QueryMetrics(store, 0).size(), groups.size());
  EXPECT_EQ(QueryStats(store).span_count, static_cast<int64_t>(store.SpanCount()));
}

}  // namespace
}  // namespace kelvra::query
