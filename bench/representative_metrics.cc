/*
 * Produces `count` metric data points that run through eight metric shapes in contiguous blocks,
 * each point with four attributes and the shared representative resource and scope. The shape's
 * type string picks which fields are filled: histograms get count, sum, min, max and buckets, sums
 * are cumulative and monotonic, and gauges and sums carry a single value.
 */
#include "representative_metrics.h"

#include <string>

#include "representative_spans.h"

namespace kelvra::otlp {
namespace {

struct MetricShape {
  const char* name;
  const char* description;
  const char* unit;
  const char* type;
};

constexpr MetricShape kMetrics[] = {
    {"http.server.request.duration", "Duration of HTTP server requests.", "s", "histogram"},
    {"http.server.active_requests", "Number of active HTTP server requests.", "{request}", "sum"},
    {"process.cpu.utilization", "Difference in process CPU time since the last measurement.", "1", "gauge"},
    {"db.client.operation.duration", "Duration of database client operations.", "s", "histogram"},
    {"process.memory.usage", "The amount of physical memory in use.", "By", "gauge"},
    {"messaging.client.sent.messages", "Number of messages producer attempted to send.", "{message}", "sum"},
    {"jvm.gc.duration", "Duration of JVM garbage collection actions.", "s", "histogram"},
    {"system.network.io", "Bytes sent and received over the network.", "By", "sum"},
};

}  // namespace

std::vector<records::MetricDataPoint> RepresentativeMetricPoints(int count) {
  const records::Resource resource = RepresentativeResource();
  const records::Scope scope = RepresentativeScope();
  // per_metric rounds count / 8 up, so 512 points give 64 per metric, and i / per_metric never
  // reaches 8; for count 10, per_metric is 2 and the shapes used are 0 to 4.
  const int per_metric = (count + 7) / 8;
  std::vector<records::MetricDataPoint> points;
  for (int i = 0; i < count; ++i) {
    const MetricShape& m = kMetrics[i / per_metric];
    records::MetricDataPoint p;
    p.name = m.name;
    p.description = m.description;
    p.unit = m.unit;
    p.type = m.type;
    // Timestamps advance 1 ms per point while start_time stays the same for every point.
    p.timestamp = Timestamp::FromUnixNanos(1700000000000000000 + int64_t{i} * 1000000);
    p.start_time = Timestamp::FromUnixNanos(1700000000000000000);
    json::Object a;
    a.Set("http.request.method", i % 3 == 0 ? "POST" : "GET");
    a.Set("http.route", "/api/cart/{id}");
    a.Set("http.response.status_code", int64_t{200 + i % 4});
    a.Set("server.address", "checkout-" + std::to_string(i % 5));
    p.attributes = json::MakeAttributes(a);
    p.resource = resource;
    p.scope = scope;
    if (p.type == "histogram") {
      p.temporality = "cumulative";
      p.count = 100 + i;
      p.sum = 12.5 * i;
      p.min = 0.001;
      p.max = 2.5;
      p.explicit_bounds = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5};
      // Ten bucket counts for nine bounds: the last bucket counts values above 2.5.
      p.bucket_counts = {1, 2, 3, 5, 8, 13, 21, 34, 8, 5};
    } else {
      if (p.type == "sum") {
        p.temporality = "cumulative";
        p.is_monotonic = true;
      }
      // A gauge leaves temporality and is_monotonic at their defaults and only sets the value.
      p.value = 1.5 * i;
    }
    points.push_back(std::move(p));
  }
  return points;
}

}  // namespace kelvra::otlp
