/*
 * Lets tests state records as designated initializers of small field structs. Each Make function
 * turns one into a record with every other field left default, and each Add function sends the
 * built records to the store as one batch under an empty connection id. ToJsonText and Project
 * turn results into texts for comparison.
 */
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

namespace kelvra::query::testing {

// A fixed instant plus `ms` milliseconds.
inline Timestamp AtMs(int64_t ms) { return Timestamp::FromUnixNanos(1'700'000'000'000'000'000 + ms * 1'000'000); }

inline std::unique_ptr<store::Store> NewStore() {
  // Each store gets its own FakeClock, so tests share no time source.
  return std::make_unique<store::Store>(2000, std::chrono::nanoseconds(0), std::make_shared<FakeClock>());
}

// Unset fields stay empty, so a span without a parent id counts as a root; kind and status default
// to internal and unset.
struct SpanFields {
  std::string trace;
  std::string id;
  std::string parent;
  std::string name;
  std::string service;
  int64_t start_ms = 0;
  int64_t end_ms = 0;
  records::SpanStatusCode code = records::SpanStatusCode::kUnset;
  records::SpanKind kind = records::SpanKind::kInternal;
};

inline records::Span MakeSpan(const SpanFields& fields) {
  records::Span s;
  s.trace_id = fields.trace;
  s.span_id = fields.id;
  s.parent_span_id = fields.parent;
  s.name = fields.name;
  s.kind = fields.kind;
  s.start_time = AtMs(fields.start_ms);
  s.end_time = AtMs(fields.end_ms);
  // Derived from the millisecond offsets, not from the timestamps: start 0 and end 30 give 30.0.
  s.duration_ms = static_cast<double>(fields.end_ms - fields.start_ms);
  s.status.code = fields.code;
  s.resource.service_name = fields.service;
  return s;
}

inline void AddSpans(store::Store& store, const std::vector<SpanFields>& records) {
  std::vector<records::Span> batch;
  for (const SpanFields& fields : records) batch.push_back(MakeSpan(fields));
  store.AddSpansForConnection("", std::move(batch));
}

struct PointFields {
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

// Takes the fields by value so their strings can be moved into the point.
inline records::MetricDataPoint MakePoint(PointFields fields) {
  records::MetricDataPoint p;
  p.name = std::move(fields.name);
  p.description = std::move(fields.description);
  p.unit = std::move(fields.unit);
  p.type = std::move(fields.type);
  p.timestamp = AtMs(fields.at_ms);
  p.attributes = json::MakeAttributes(std::move(fields.attributes));
  // Copied rather than moved, since service is read again below to build the resource attributes.
  p.resource.service_name = fields.service;
  // A point with an empty service gets no service.name resource attribute, and its resource
  // attributes stay default.
  if (!fields.service.empty()) {
    json::Object r;
    r.Set("service.name", fields.service);
    p.resource.attributes = json::MakeAttributes(std::move(r));
  }
  p.scope.name = std::move(fields.scope);
  p.value = fields.value;
  return p;
}

inline void AddPoints(store::Store& store, std::vector<PointFields> records) {
  std::vector<records::MetricDataPoint> batch;
  for (PointFields& fields : records) batch.push_back(MakePoint(std::move(fields)));
  store.AddMetricsForConnection("", std::move(batch));
}

struct LogFields {
  std::string body;
  std::string service;
  int32_t severity_number = 0;
  std::string severity_text;
  int64_t at_ms = 0;
  std::string trace;
  std::string span;
  std::string scope;
};

inline records::LogRecord MakeLog(const LogFields& fields) {
  records::LogRecord r;
  r.body = fields.body;
  r.resource.service_name = fields.service;
  r.severity_number = fields.severity_number;
  r.severity_text = fields.severity_text;
  r.timestamp = AtMs(fields.at_ms);
  r.trace_id = fields.trace;
  r.span_id = fields.span;
  r.scope.name = fields.scope;
  return r;
}

inline void AddLogs(store::Store& store, const std::vector<LogFields>& records) {
  std::vector<records::LogRecord> batch;
  for (const LogFields& fields : records) batch.push_back(MakeLog(fields));
  store.AddLogsForConnection("", std::move(batch));
}

// The JSON text of anything with a WriteJson overload.
template <typename T>
std::string ToJsonText(const T& value) {
  std::string out;
  json::Writer w(out);
  // An unqualified call, so the WriteJson overload is chosen by the type of value.
  WriteJson(w, value);
  return out;
}

// Copies one member, named by a pointer to member, from each record; for example, Project(spans,
// &records::Span::span_id) lists the span ids in order.
template <typename Record, typename Field>
std::vector<std::string> Project(const std::vector<Record>& records, Field field) {
  std::vector<std::string> out;
  for (const Record& r : records) out.push_back(r.*field);
  return out;
}

}  // namespace kelvra::query::testing
