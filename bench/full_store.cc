// The full buffers of the query and MCP benchmarks: 10000 spans in 1000
// traces, 10000 metric points in 50 series, 10000 log records. Records are
// shaped like real ingestion: each batch shares one resource of 6
// attributes; spans carry 10 attributes of mixed types and 2 events.

#include "full_store.h"

#include <chrono>
#include <string>
#include <vector>

namespace kelvra::store {
namespace {

// Used both as the store's capacity and as the count of spans, points and logs generated, so each
// buffer ends exactly full.
constexpr size_t kCapacity = 10000;
constexpr int kSpansPerTrace = 10;
// 10000 / 500 gives 20 batches. Each batch has one resource, and the services cycle so each of the
// five gets four batches.
constexpr int kBatchSize = 500;
constexpr int kMetricNames = 10;
// 10 names times 5 series per name gives the 50 metric series.
constexpr int kSeriesPerMetric = 5;
constexpr const char* kServices[] = {"checkout-api", "cart", "payments", "inventory", "frontend"};
constexpr int64_t kBaseNanos = 1'700'000'000'000'000'000;

// Writes v as fixed-width lowercase hex, filling from the rightmost digit and stopping once v is
// 0, so the remaining positions stay '0'. For example Hex(26, 4) is "001a". Bits beyond the width
// are dropped.
std::string Hex(uint64_t v, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s(static_cast<size_t>(digits), '0');
  for (int i = digits - 1; i >= 0 && v != 0; --i, v >>= 4) s[static_cast<size_t>(i)] = kDigits[v & 0xF];
  return s;
}

records::Resource MakeResource(const std::string& service) {
  json::Object o;
  o.Set("service.name", service);
  o.Set("service.version", "1.4.2");
  o.Set("deployment.environment", "dev");
  o.Set("host.name", "workstation-7");
  o.Set("process.pid", int64_t{41237});
  o.Set("telemetry.sdk.language", "cpp");
  return records::Resource{service, json::MakeAttributes(std::move(o)), ""};
}

records::Span MakeSpan(const records::Resource& resource, uint64_t n) {
  // Ten consecutive n form a trace; pos 0 is the root.
  const uint64_t trace = n / kSpansPerTrace;
  const uint64_t pos = n % kSpansPerTrace;
  records::Span s;
  // The offset lands in the low 16 of the 32 digits. Trace 0 becomes sixteen '0's followed by
  // "1000000000000000".
  s.trace_id = Hex(trace + 0x1000000000000000ull, 32);
  s.span_id = Hex(n + 1, 16);
  // Child spans name the root as parent: the root's span id is Hex(trace * 10 + 1), its n + 1.
  s.parent_span_id = pos == 0 ? "" : Hex(trace * kSpansPerTrace + 1, 16);
  s.name = pos == 0 ? "GET /api/orders/{id}" : "SELECT orders";
  s.kind = pos == 0 ? records::SpanKind::kServer : records::SpanKind::kClient;
  // Starts are 1 µs apart but each span lasts 2.5 ms, so the spans of a trace and its neighbours
  // overlap heavily.
  s.start_time = Timestamp::FromUnixNanos(kBaseNanos + static_cast<int64_t>(n) * 1000);
  s.end_time = Timestamp::FromUnixNanos(s.start_time.UnixNanos() + 2'500'000);
  s.duration_ms = 2.5;
  // Every 97th span is an error whatever its position; otherwise roots are Ok and children Unset.
  s.status.code = n % 97 == 0 ? records::SpanStatusCode::kError
                              : (pos == 0 ? records::SpanStatusCode::kOk : records::SpanStatusCode::kUnset);
  json::Object a;
  a.Set("http.request.method", "GET");
  a.Set("http.route", "/api/orders/{id}");
  a.Set("http.response.status_code", int64_t{200});
  a.Set("url.path", "/api/orders/" + std::to_string(n));
  a.Set("server.address", "localhost");
  a.Set("server.port", int64_t{8080});
  a.Set("network.protocol.version", "1.1");
  a.Set("app.cache_hit", n % 2 == 0);
  a.Set("app.items", int64_t{3});
  a.Set("app.ratio", 0.75);
  s.attributes = json::MakeAttributes(std::move(a));
  for (int e = 0; e < 2; ++e) {
    json::Object ea;
    ea.Set("event.seq", int64_t{e});
    ea.Set("message", "step done");
    s.events.push_back(records::SpanEvent{"checkpoint", s.start_time, json::MakeAttributes(std::move(ea))});
  }
  s.resource = resource;
  s.scope = records::Scope{"io.example.http", "1.0.0", ""};
  return s;
}

records::MetricDataPoint MakePoint(const records::Resource& resource, uint64_t n) {
  // For example n = 123 gives series 23, named app.metric.4 with route /route/3. Points of one
  // series are 50 indices apart, 200 per series.
  const uint64_t series = n % (kMetricNames * kSeriesPerMetric);
  records::MetricDataPoint p;
  p.name = "app.metric." + std::to_string(series / kSeriesPerMetric);
  p.description = "Work done by the app";
  p.unit = "ms";
  p.type = "histogram";
  p.timestamp = Timestamp::FromUnixNanos(kBaseNanos + static_cast<int64_t>(n) * 1000);
  // Every point shares the same start time, kBaseNanos.
  p.start_time = Timestamp::FromUnixNanos(kBaseNanos);
  json::Object a;
  a.Set("http.route", "/route/" + std::to_string(series % kSeriesPerMetric));
  a.Set("http.request.method", "GET");
  a.Set("http.response.status_code", int64_t{200});
  p.attributes = json::MakeAttributes(std::move(a));
  p.resource = resource;
  p.scope = records::Scope{"io.example.metrics", "1.0.0", ""};
  p.count = 12;
  p.sum = 30.5;
  // The five bucket counts add up to count (12), one bucket more than the four bounds.
  p.bucket_counts = {1, 4, 5, 2, 0};
  p.explicit_bounds = {1, 5, 10, 50};
  return p;
}

records::LogRecord MakeLog(const records::Resource& resource, uint64_t n) {
  records::LogRecord r;
  r.timestamp = Timestamp::FromUnixNanos(kBaseNanos + static_cast<int64_t>(n) * 1000);
  // n % 4 maps to 5, 9, 13 and 17 in turn.
  r.severity_number = (n % 4) * 4 + 5;  // DEBUG, INFO, WARN, ERROR
  // One log in three has empty severity text, alongside its numeric severity.
  r.severity_text = n % 3 == 0 ? "" : "INFO";
  r.body = n % 100 == 0 ? "upstream connection timeout after 5s"
                        : "order " + std::to_string(n) + " processed for customer";
  json::Object a;
  a.Set("order.id", int64_t(n));
  a.Set("code.function", "ProcessOrder");
  r.attributes = json::MakeAttributes(std::move(a));
  // Uses the same n / 10 and offset as MakeSpan, so log n carries the trace id and span id of span
  // n.
  r.trace_id = Hex(n / 10 + 0x1000000000000000ull, 32);
  r.span_id = Hex(n + 1, 16);
  r.resource = resource;
  r.scope = records::Scope{"io.example.logs", "", ""};
  return r;
}

}  // namespace

std::shared_ptr<Store> FullStoreShared() {
  // The static local is built once, on the first call, and that construction is thread-safe. Every
  // later call and every benchmark gets the same store.
  static const std::shared_ptr<Store> store = [] {
    auto s = std::make_shared<Store>(kCapacity, std::chrono::nanoseconds(0));
    for (uint64_t n = 0; n < kCapacity; n += kBatchSize) {
      // (n / 500) % 5 picks the batch's service: batch 0 is checkout-api, batch 5 wraps back to
      // it.
      const records::Resource resource = MakeResource(kServices[(n / kBatchSize) % 5]);
      std::vector<records::Span> spans;
      std::vector<records::MetricDataPoint> points;
      std::vector<records::LogRecord> logs;
      for (uint64_t i = n; i < n + kBatchSize; ++i) {
        spans.push_back(MakeSpan(resource, i));
        points.push_back(MakePoint(resource, i));
        logs.push_back(MakeLog(resource, i));
      }
      // Each kind is added one batch at a time, with empty connection name, in the order spans,
      // metrics, logs.
      s->AddSpansForConnection("", std::move(spans));
      s->AddMetricsForConnection("", std::move(points));
      s->AddLogsForConnection("", std::move(logs));
    }
    return s;
  }();
  return store;
}

// The reference stays valid for the rest of the process because the static shared_ptr in
// FullStoreShared keeps the store alive.
const Store& FullStore() { return *FullStoreShared(); }

}  // namespace kelvra::store
