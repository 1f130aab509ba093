/*
 * Converts a telemetry snapshot into OTLP protobuf export requests. Spans, metric points and logs
 * are copied with a normalized resource, and spans and logs whose ids cannot be decoded are
 * dropped and counted. The remaining records are reordered into resource and scope groups (metric
 * points also by metric key) and encoded in chunks of at most 2000 records. A chunk over the byte
 * limit is halved recursively until it fits or holds a single record.
 */
#include "validator/snapshot_requests.h"

#include <functional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "otlp/encode.h"
#include "otlp/record_grouping.h"

namespace kelvra::validator {
namespace {

// The resource as the checker gets it: "service.name" is among the
// attributes whenever the record knows its service.
records::Resource ResourceWithServiceName(const records::Resource& resource) {
  // Returns the resource unchanged when it has no service name or already carries the attribute.
  // Otherwise it copies the attributes, or starts from an empty object, adds service.name and
  // wraps the result as a new map.
  records::Resource out = resource;
  if (resource.service_name.empty()) return out;
  if (resource.attributes && resource.attributes->Contains("service.name")) return out;
  json::Object attributes = resource.attributes ? *resource.attributes : json::Object();
  attributes.Set("service.name", resource.service_name);
  out.attributes = json::MakeAttributes(std::move(attributes));
  return out;
}

// "counter" becomes "sum", and histogram, exponential_histogram and summary keep their names.
// Anything else, empty included, becomes "gauge", so "strange" maps to gauge.
std::string MetricKindType(const std::string& type) {
  if (type == "sum" || type == "counter") return "sum";
  if (type == "histogram" || type == "exponential_histogram" || type == "summary") return type;
  return "gauge";
}

// The resource of each record as the checker gets it, made once per
// attribute map: records of one request share their resource's map, and
// the copies then share the normalized map (which the grouping relies on).
class ResourceCache {
 public:
  // Entries are found first by the attribute map's address, then by service name and schema URL.
  // Records that share one map therefore receive copies that share one normalized resource.
  const records::Resource& Get(const records::Resource& resource) {
    auto& entries = cache_[resource.attributes.get()];
    for (const Entry& entry : entries) {
      if (entry.service_name == resource.service_name && entry.schema_url == resource.schema_url) return entry.value;
    }
    entries.push_back(Entry{resource.service_name, resource.schema_url, ResourceWithServiceName(resource)});
    return entries.back().value;
  }

 private:
  struct Entry {
    std::string service_name;
    std::string schema_url;
    records::Resource value;
  };
  // Keyed by address, not content: two equal attribute maps at different addresses get separate
  // entries, and a null map is a key of its own.
  std::unordered_map<const void*, std::vector<Entry>> cache_;
};

// The records in grouped order (see otlp/record_grouping.h).
template <typename Record>
std::vector<Record> Grouped(std::vector<Record> records,
                            const std::function<std::string(const Record&)>& sub_key = nullptr) {
  // GroupedOrder returns an index permutation; records are moved out in that order. A null
  // sub_key, as used for spans and logs, groups by resource and scope only.
  const std::vector<size_t> order = otlp::GroupedOrder(records, sub_key);
  std::vector<Record> out;
  out.reserve(records.size());
  for (size_t i : order) out.push_back(std::move(records[i]));
  return out;
}

// Encodes `records` into requests of at most `max_bytes`, halving a slice
// that comes out larger.
template <typename Record>
void EncodeInSlices(const std::vector<Record>& records, size_t first, size_t last, size_t max_bytes,
                    std::string (*encode)(const std::vector<Record>&), std::vector<std::string>& out) {
  // An empty range ends the recursion.
  if (first >= last) return;
  std::vector<Record> slice(records.begin() + static_cast<std::ptrdiff_t>(first),
                            records.begin() + static_cast<std::ptrdiff_t>(last));
  std::string request = encode(slice);
  // A single record is emitted even when it exceeds max_bytes. This guarantees the recursion ends
  // and is the one case where a request can exceed the limit.
  if (request.size() <= max_bytes || last - first == 1) {
    out.push_back(std::move(request));
    return;
  }
  // For example, an oversized slice [0,2000) splits into [0,1000) and [1000,2000). The left half
  // is encoded first, so record order is preserved across requests.
  const size_t middle = first + (last - first) / 2;
  EncodeInSlices(records, first, middle, max_bytes, encode, out);
  EncodeInSlices(records, middle, last, max_bytes, encode, out);
}

// A first cut by count keeps the re-encoding of oversized slices rare.
constexpr size_t kRecordsPerRequest = 2000;

template <typename Record>
std::vector<std::string> Encode(const std::vector<Record>& records, size_t max_bytes,
                                std::string (*encode)(const std::vector<Record>&)) {
  std::vector<std::string> out;
  // For example, 4500 records are cut into [0,2000), [2000,4000) and [4000,4500). A group that
  // straddles a cut is split across requests.
  for (size_t first = 0; first < records.size(); first += kRecordsPerRequest) {
    EncodeInSlices(records, first, std::min(records.size(), first + kRecordsPerRequest), max_bytes, encode, out);
  }
  return out;
}

// Empty is accepted for ids that may be absent: the parent span id and the trace and span ids of a
// log.
bool OptionalHexId(const std::string& text, size_t digits) { return text.empty() || IsHexId(text, digits); }

// Trace and span ids must be exactly 32 and 16 hex digits, the parent may be empty, and every link
// needs both ids valid.
bool SpanIdsDecode(const records::Span& span) {
  if (!IsHexId(span.trace_id, 32) || !IsHexId(span.span_id, 16)) return false;
  if (!OptionalHexId(span.parent_span_id, 16)) return false;
  for (const records::SpanLink& link : span.links) {
    if (!IsHexId(link.trace_id, 32) || !IsHexId(link.span_id, 16)) return false;
  }
  return true;
}

}  // namespace

// The length must match exactly, so "abc" fails for 16 digits before any character is checked.
bool IsHexId(const std::string& text, size_t hex_digits) {
  if (text.size() != hex_digits) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

SnapshotRequests BuildSnapshotRequests(const records::TelemetrySnapshot& snapshot, size_t max_request_bytes) {
  SnapshotRequests out;
  ResourceCache resources;
  // A copy of `record` in the checker's form.
  auto copy = [&resources](const auto& record) {
    auto c = record;
    c.resource = resources.Get(record.resource);
    return c;
  };

  std::vector<records::Span> spans;
  spans.reserve(snapshot.spans.size());
  for (const records::Span& span : snapshot.spans) {
    if (!SpanIdsDecode(span)) {
      ++out.skipped_records;
      continue;
    }
    spans.push_back(copy(span));
  }
  out.traces = Encode(Grouped(std::move(spans)), max_request_bytes, &otlp::EncodeTracesProto);

  std::vector<records::MetricDataPoint> points;
  points.reserve(snapshot.metrics.size());
  // Metric points carry no ids to check, so none are skipped.
  for (const records::MetricDataPoint& point : snapshot.metrics) {
    records::MetricDataPoint c = copy(point);
    c.type = MetricKindType(point.type);
    points.push_back(std::move(c));
  }
  // The key uses the already mapped type, so "counter" and "sum" points with the same temporality
  // fall under one metric.
  const std::function<std::string(const records::MetricDataPoint&)> metric_key = [](const records::MetricDataPoint& p) {
    return otlp::MetricKey(p, p.type);
  };
  out.metrics = Encode(Grouped(std::move(points), metric_key), max_request_bytes, &otlp::EncodeMetricsProto);

  std::vector<records::LogRecord> logs;
  logs.reserve(snapshot.logs.size());
  for (const records::LogRecord& log : snapshot.logs) {
    // A log with an empty id passes; one with any non-empty id of the wrong length or with non-hex
    // characters is skipped.
    if (!OptionalHexId(log.trace_id, 32) || !OptionalHexId(log.span_id, 16)) {
      ++out.skipped_records;
      continue;
    }
    logs.push_back(copy(log));
  }
  out.logs = Encode(Grouped(std::move(logs)), max_request_bytes, &otlp::EncodeLogsProto);
  return out;
}

}  // namespace kelvra::validator
