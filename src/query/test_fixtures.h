#pragma once
// Small builders for the query tests: records with only the fields a test
// cares about, and a store that never resets its session.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "json/value.h"
#include "json/writer.h"
#include "records/records_json.h"
#include "store/store.h"

namespace kelvra::store::testing {

// A fixed instant plus `ms` milliseconds.
inline Timestamp AtMs(int64_t ms) {
  return Timestamp::FromUnixNanos(1'700'000'000'000'000'000 + ms * 1'000'000);
}

inline std::unique_ptr<Store> NewStore() {
  return std::make_unique<Store>(2000, std::chrono::nanoseconds(0),
                                 std::make_shared<FakeClock>());
}

struct SpanSpec {
  std::string trace;
  std::string id;
  std::string parent;
  std::string name;
  std::string service;
  int64_t start_ms = 0;
  int64_t end_ms = 0;
  SpanStatusCode code = SpanStatusCode::kUnset;
  SpanKind kind = SpanKind::kInternal;
};

inline Span MakeSpan(const SpanSpec& spec) {
  Span s;
  s.trace_id = spec.trace;
  s.span_id = spec.id;
  s.parent_span_id = spec.parent;
  s.name = spec.name;
  s.kind = spec.kind;
  s.start_time = AtMs(spec.start_ms);
  s.end_time = AtMs(spec.end_ms);
  s.duration_ms = static_cast<double>(spec.end_ms - spec.start_ms);
  s.status.code = spec.code;
  s.resource.service_name = spec.service;
  return s;
}

inline void AddSpans(Store& store, const std::vector<SpanSpec>& specs) {
  std::vector<Span> batch;
  for (const SpanSpec& spec : specs) batch.push_back(MakeSpan(spec));
  store.AddSpansForConnection("", std::move(batch));
}

struct PointSpec {
  std::string name;
  std::string service;
  std::string scope;
  int64_t at_ms = 0;
  json::Object attributes;
  double value = 0;
  std::string type = "gauge";
  std::string description;
  std::string unit;
};

inline MetricDataPoint MakePoint(PointSpec spec) {
  MetricDataPoint p;
  p.name = std::move(spec.name);
  p.description = std::move(spec.description);
  p.unit = std::move(spec.unit);
  p.type = std::move(spec.type);
  p.timestamp = AtMs(spec.at_ms);
  p.attributes = json::MakeAttributes(std::move(spec.attributes));
  p.resource.service_name = spec.service;
  if (!spec.service.empty()) {
    json::Object r;
    r.Set("service.name", spec.service);
    p.resource.attributes = json::MakeAttributes(std::move(r));
  }
  p.scope.name = std::move(spec.scope);
  p.value = spec.value;
  return p;
}

inline void AddPoints(Store& store, std::vector<PointSpec> specs) {
  std::vector<MetricDataPoint> batch;
  for (PointSpec& spec : specs) batch.push_back(MakePoint(std::move(spec)));
  store.AddMetricsForConnection("", std::move(batch));
}

struct LogSpec {
  std::string body;
  std::string service;
  int32_t severity_number = 0;
  std::string severity_text;
  int64_t at_ms = 0;
  std::string trace;
  std::string span;
  std::string scope;
};

inline LogRecord MakeLog(const LogSpec& spec) {
  LogRecord r;
  r.body = spec.body;
  r.resource.service_name = spec.service;
  r.severity_number = spec.severity_number;
  r.severity_text = spec.severity_text;
  r.timestamp = AtMs(spec.at_ms);
  r.trace_id = spec.trace;
  r.span_id = spec.span;
  r.scope.name = spec.scope;
  return r;
}

inline void AddLogs(Store& store, const std::vector<LogSpec>& specs) {
  std::vector<LogRecord> batch;
  for (const LogSpec& spec : specs) batch.push_back(MakeLog(spec));
  store.AddLogsForConnection("", std::move(batch));
}

// The JSON text of anything with a WriteJson overload.
template <typename T>
std::string ToJsonText(const T& value) {
  std::string out;
  json::Writer w(out);
  WriteJson(w, value);
  return out;
}

template <typename Record, typename Field>
std::vector<std::string> Project(const std::vector<Record>& records, Field field) {
  std::vector<std::string> out;
  for (const Record& r : records) out.push_back(r.*field);
  return out;
}

}  // namespace kelvra::store::testing
