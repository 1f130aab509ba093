#include "validator/snapshot_requests.h"

#include <functional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "json/writer.h"
#include "otlp/encode.h"

namespace kelvra::validator {
namespace {

// The resource as the checker gets it: "service.name" is among the
// attributes whenever the record knows its service.
store::Resource ResourceWithServiceName(const store::Resource& resource) {
  store::Resource out = resource;
  if (resource.service_name.empty()) return out;
  if (resource.attributes && resource.attributes->Contains("service.name")) return out;
  json::Object attributes = resource.attributes ? *resource.attributes : json::Object();
  attributes.Set("service.name", resource.service_name);
  out.attributes = json::MakeAttributes(std::move(attributes));
  return out;
}

std::string ResourceKey(const store::Resource& resource) {
  std::string key;
  json::Writer w(key);
  w.BeginObject();
  w.Field("schemaUrl", resource.schema_url);
  w.Field("serviceName", resource.service_name);
  w.Key("attributes");
  w.Write(resource.attributes);
  w.EndObject();
  return key;
}

std::string ScopeKey(const store::Scope& scope) {
  return scope.name + "|" + scope.version + "|" + scope.schema_url;
}

std::string MetricKindType(const std::string& type) {
  if (type == "sum" || type == "counter") return "sum";
  if (type == "histogram" || type == "exponential_histogram" || type == "summary") return type;
  return "gauge";
}

// The resource of each record as the checker gets it, made once per
// attribute map: records of one request share their resource's map.
class ResourceCache {
 public:
  // The resource with "service.name" added, and its grouping key (empty for
  // a resource without a JSON form, which then forms a group of its own).
  const std::pair<store::Resource, std::string>& Get(const store::Resource& resource) {
    auto& entries = cache_[resource.attributes.get()];
    for (const Entry& entry : entries) {
      if (entry.service_name == resource.service_name && entry.schema_url == resource.schema_url) return entry.value;
    }
    store::Resource normalized = ResourceWithServiceName(resource);
    std::string key = ResourceKey(normalized);
    if (key.empty()) key = "\x01unencodable-" + std::to_string(unencodable_++);
    entries.push_back(Entry{resource.service_name, resource.schema_url, {std::move(normalized), std::move(key)}});
    return entries.back().value;
  }

 private:
  struct Entry {
    std::string service_name;
    std::string schema_url;
    std::pair<store::Resource, std::string> value;
  };
  std::unordered_map<const void*, std::vector<Entry>> cache_;
  size_t unencodable_ = 0;
};

// Records in an order where every group (resource, then scope, then for
// metrics the metric) is contiguous, groups in order of first appearance.
// The encoders turn each contiguous run into one entry.
template <typename Record>
class Grouper {
 public:
  // `record.resource` must already be the checker's form, `resource_key` its
  // key; `sub_key` separates records inside one scope (the metric), or "".
  void Add(Record record, const std::string& resource_key, const std::string& sub_key) {
    ResourceGroup& resource = FindOrAdd(resources_, resource_index_, resource_key);
    Group& scope = FindOrAdd(resource.scopes, resource.scope_index, ScopeKey(record.scope));
    std::vector<Record>& records = FindOrAdd(scope.subs, scope.sub_index, sub_key);
    records.push_back(std::move(record));
  }

  std::vector<Record> Take() {
    std::vector<Record> out;
    for (ResourceGroup& resource : resources_) {
      for (Group& scope : resource.scopes) {
        for (std::vector<Record>& records : scope.subs) {
          for (Record& record : records) out.push_back(std::move(record));
        }
      }
    }
    return out;
  }

 private:
  struct Group {
    std::unordered_map<std::string, size_t> sub_index;
    std::vector<std::vector<Record>> subs;
  };
  struct ResourceGroup {
    std::unordered_map<std::string, size_t> scope_index;
    std::vector<Group> scopes;
  };

  template <typename T>
  static T& FindOrAdd(std::vector<T>& items, std::unordered_map<std::string, size_t>& index, const std::string& key) {
    auto [it, added] = index.try_emplace(key, items.size());
    if (added) items.emplace_back();
    return items[it->second];
  }

  std::unordered_map<std::string, size_t> resource_index_;
  std::vector<ResourceGroup> resources_;
};

// Encodes `records` into requests of at most `max_bytes`, halving a slice
// that comes out larger.
template <typename Record>
void EncodeInSlices(const std::vector<Record>& records, size_t first, size_t last, size_t max_bytes,
                    std::string (*encode)(const std::vector<Record>&), std::vector<std::string>& out) {
  if (first >= last) return;
  std::vector<Record> slice(records.begin() + static_cast<std::ptrdiff_t>(first),
                            records.begin() + static_cast<std::ptrdiff_t>(last));
  std::string request = encode(slice);
  if (request.size() <= max_bytes || last - first == 1) {
    out.push_back(std::move(request));
    return;
  }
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
  for (size_t first = 0; first < records.size(); first += kRecordsPerRequest) {
    EncodeInSlices(records, first, std::min(records.size(), first + kRecordsPerRequest), max_bytes, encode, out);
  }
  return out;
}

bool OptionalHexId(const std::string& text, size_t digits) { return text.empty() || IsHexId(text, digits); }

bool SpanIdsDecode(const store::Span& span) {
  if (!IsHexId(span.trace_id, 32) || !IsHexId(span.span_id, 16)) return false;
  if (!OptionalHexId(span.parent_span_id, 16)) return false;
  for (const store::SpanLink& link : span.links) {
    if (!IsHexId(link.trace_id, 32) || !IsHexId(link.span_id, 16)) return false;
  }
  return true;
}

}  // namespace

bool IsHexId(const std::string& text, size_t hex_digits) {
  if (text.size() != hex_digits) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

SnapshotRequests BuildSnapshotRequests(const store::TelemetrySnapshot& snapshot, size_t max_request_bytes) {
  SnapshotRequests out;
  ResourceCache resources;
  // Adds a copy of `record` in the checker's form.
  auto add = [&resources](auto& grouper, const auto& record, const std::string& sub_key, auto&& adjust) {
    auto copy = record;
    const auto& [resource, key] = resources.Get(record.resource);
    copy.resource = resource;
    adjust(copy);
    grouper.Add(std::move(copy), key, sub_key);
  };
  auto unchanged = [](auto&) {};

  Grouper<store::Span> spans;
  for (const store::Span& span : snapshot.spans) {
    if (!SpanIdsDecode(span)) {
      ++out.skipped_records;
      continue;
    }
    add(spans, span, "", unchanged);
  }
  out.traces = Encode(spans.Take(), max_request_bytes, &otlp::EncodeTracesProto);

  Grouper<store::MetricDataPoint> points;
  for (const store::MetricDataPoint& point : snapshot.metrics) {
    const std::string type = MetricKindType(point.type);
    std::string metric_key;
    json::Writer w(metric_key);
    w.BeginArray();
    for (const std::string* part : {&point.name, &point.description, &point.unit, &type, &point.temporality})
      w.String(*part);
    w.Bool(point.is_monotonic);
    w.EndArray();
    add(points, point, metric_key, [&type](store::MetricDataPoint& p) { p.type = type; });
  }
  out.metrics = Encode(points.Take(), max_request_bytes, &otlp::EncodeMetricsProto);

  Grouper<store::LogRecord> logs;
  for (const store::LogRecord& log : snapshot.logs) {
    if (!OptionalHexId(log.trace_id, 32) || !OptionalHexId(log.span_id, 16)) {
      ++out.skipped_records;
      continue;
    }
    add(logs, log, "", unchanged);
  }
  out.logs = Encode(logs.Take(), max_request_bytes, &otlp::EncodeLogsProto);
  return out;
}

}  // namespace kelvra::validator
