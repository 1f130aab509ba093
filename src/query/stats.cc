/*
 * Computes summaries of the store as a whole and per service. QueryStats does all its work inside
 * one Read call, counting records and distinct trace ids, metric names and service names through
 * views into the buffers. ServiceStatsAll copies per-span facts and the service names from metrics
 * and logs under the lock. It then groups them per service outside the lock into name-sorted rows
 * with trace counts, error counts and average durations. SnapshotTelemetry copies all three
 * buffers in one Read call.
 */
#include "query/stats.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace kelvra::query {
namespace {

constexpr const char* kUnknownService = "unknown";

// What the per-service table needs of one span, copied under the read lock.
// A set of texts that skips the hash lookup when a text repeats the previous
// one: neighbouring records usually share their trace, service and metric.
class DistinctTexts {
 public:
  void Reserve(size_t n) { set_.reserve(n); }
  // Only the previous text is remembered, so the shortcut helps only with runs of equal
  // neighbours; the set still holds the true distinct count. Entries are views, so the strings
  // they point to must outlive the set.
  void Insert(std::string_view text) {
    if (has_last_ && text == last_) return;
    set_.insert(text);
    last_ = text;
    has_last_ = true;
  }
  size_t size() const { return set_.size(); }
  const std::unordered_set<std::string_view>& texts() const { return set_; }

 private:
  std::unordered_set<std::string_view> set_;
  std::string_view last_;
  bool has_last_ = false;
};

// The service is replaced by "unknown" when the span is copied, so spans without one share a row.
struct SpanFacts {
  std::string trace_id;
  std::string service;  // "unknown" when the span has none
  double duration_ms = 0;
  bool is_error = false;
  bool is_client = false;
  bool is_server = false;
};

// trace_ids holds views into the copied SpanFacts, which do not change during aggregation. Each
// sum pairs with its count for Average. Spans that are neither client nor server add only to the
// all-spans pair.
struct ServiceAccumulator {
  std::unordered_set<std::string_view> trace_ids;
  int64_t span_count = 0;
  int64_t error_count = 0;
  double all_dur_sum = 0;
  int64_t all_dur_count = 0;
  double client_dur_sum = 0;
  int64_t client_count = 0;
  double server_dur_sum = 0;
  int64_t server_count = 0;
};

// Gives nullopt for an empty set instead of dividing by zero. For example, a service with no
// server spans has no server average.
std::optional<double> Average(double sum, int64_t count) {
  if (count <= 0) return std::nullopt;
  return sum / static_cast<double>(count);
}

}  // namespace

Stats QueryStats(const store::Store& store) {
  return store.Read([](const store::Store::Buffers& b) {
    // Views into the buffers: valid while the lock is held, which is until
    // the result is built.
    DistinctTexts trace_ids;
    DistinctTexts metric_names;
    DistinctTexts services;
    trace_ids.Reserve(b.spans.size());
    // Empty service names are skipped here, whereas the per-service table files them under
    // "unknown".
    const auto add_service = [&services](const records::Resource& r) {
      if (!r.service_name.empty()) services.Insert(r.service_name);
    };
    b.spans.ForEach([&](const records::Span& s) {
      trace_ids.Insert(s.trace_id);
      add_service(s.resource);
    });
    b.metrics.ForEach([&](const records::MetricDataPoint& p) {
      metric_names.Insert(p.name);
      add_service(p.resource);
    });
    b.logs.ForEach([&](const records::LogRecord& r) { add_service(r.resource); });

    Stats stats;
    // These counts come from buffer sizes and so include every record held; only traces, metric
    // names and services need the distinct sets.
    stats.span_count = static_cast<int64_t>(b.spans.size());
    stats.data_point_count = static_cast<int64_t>(b.metrics.size());
    stats.metric_name_count = static_cast<int64_t>(metric_names.size());
    stats.log_count = static_cast<int64_t>(b.logs.size());
    stats.trace_count = static_cast<int64_t>(trace_ids.size());
    stats.service_names.assign(services.texts().begin(), services.texts().end());
    // Sorting makes the order independent of hash-set iteration.
    std::sort(stats.service_names.begin(), stats.service_names.end());
    return stats;
  });
}

std::vector<ServiceStats> ServiceStatsAll(const store::Store& store) {
  std::vector<SpanFacts> spans;
  // A std::set so that names from metrics and logs are deduplicated before they are merged below.
  std::set<std::string> other_services;  // from metric points and logs
  store.Read([&](const store::Store::Buffers& b) {
    spans.reserve(b.spans.size());
    b.spans.ForEach([&](const records::Span& s) {
      spans.push_back(SpanFacts{s.trace_id, s.resource.service_name.empty() ? kUnknownService : s.resource.service_name,
                                s.duration_ms, s.status.code == records::SpanStatusCode::kError,
                                s.kind == records::SpanKind::kClient, s.kind == records::SpanKind::kServer});
    });
    const auto add_service = [&other_services](const records::Resource& r) {
      if (!r.service_name.empty()) other_services.insert(r.service_name);
    };
    b.metrics.ForEach([&](const records::MetricDataPoint& p) { add_service(p.resource); });
    b.logs.ForEach([&](const records::LogRecord& r) { add_service(r.resource); });
  });

  // Sorted by name in byte order, as the rows are returned.
  std::map<std::string_view, ServiceAccumulator> services;
  for (const SpanFacts& s : spans) {
    ServiceAccumulator& acc = services[s.service];
    acc.trace_ids.insert(s.trace_id);
    ++acc.span_count;
    if (s.is_error) ++acc.error_count;
    acc.all_dur_sum += s.duration_ms;
    ++acc.all_dur_count;
    if (s.is_client) {
      acc.client_dur_sum += s.duration_ms;
      ++acc.client_count;
    }
    if (s.is_server) {
      acc.server_dur_sum += s.duration_ms;
      ++acc.server_count;
    }
  }
  // Services that only sent metrics or logs appear with empty rows.
  for (const std::string& name : other_services) services.try_emplace(name);

  std::vector<ServiceStats> rows;
  rows.reserve(services.size());
  for (const auto& [name, acc] : services) {
    // A trace that crosses two services counts once in each service's trace count.
    rows.push_back(ServiceStats{std::string(name), static_cast<int64_t>(acc.trace_ids.size()), acc.span_count,
                                acc.error_count, Average(acc.all_dur_sum, acc.all_dur_count),
                                Average(acc.client_dur_sum, acc.client_count),
                                Average(acc.server_dur_sum, acc.server_count)});
  }
  return rows;
}

records::TelemetrySnapshot SnapshotTelemetry(const store::Store& store) {
  return store.Read([](const store::Store::Buffers& b) {
    // Taking all three snapshots in one Read call keeps them consistent with each other under the
    // same lock.
    return records::TelemetrySnapshot{b.spans.Snapshot(), b.metrics.Snapshot(), b.logs.Snapshot()};
  });
}

}  // namespace kelvra::query
