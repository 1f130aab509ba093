#pragma once
// JSON forms of the stored records, as the REST API, the MCP tools and the
// WebSocket pushes emit them: fixed key order, time fields always written,
// omitted-when-empty fields left out, attribute maps null when never made.
// The owning connection of a record is never written.

#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json/writer.h"
#include "records/records.h"

namespace kelvra::records {

void WriteJson(json::Writer& w, const SpanStatus& status);
void WriteJson(json::Writer& w, const SpanEvent& event);
void WriteJson(json::Writer& w, const SpanLink& link);
void WriteJson(json::Writer& w, const Resource& resource);
void WriteJson(json::Writer& w, const Scope& scope);
void WriteJson(json::Writer& w, const Span& span);
// The members of a span's object that are its own, "spanId" to "links":
// all but the trace id it shares with its trace and the resource and scope
// it shares with its batch.
void WriteOwnMembers(json::Writer& w, const Span& span);
void WriteJson(json::Writer& w, const QuantileValue& quantile);
void WriteJson(json::Writer& w, const MetricDataPoint& point);

// The members every point of one metric repeats (name, description, unit,
// type), each resource and scope, and each distinct attribute map (the
// points of one series repeat theirs), encoded once and copied as text into
// every further point that has them: most of a point's JSON, and the costly
// part. Keeps the maps it has seen alive, so that their addresses stay
// theirs; use one for the points of one response.
class MetricPointJsonCache {
 public:
  std::string_view HeaderMembers(const MetricDataPoint& point);
  std::string_view StartTimeJson(Timestamp start);  // the quoted text
  std::string_view AttributesJson(const AttributeMap& attributes);
  std::string_view ResourceJson(const Resource& resource);
  std::string_view ScopeJson(const Scope& scope);

 private:
  struct EncodedAttributes {
    AttributeMap attributes;
    std::string json;
  };
  struct Header {
    std::string name, description, unit, type, json;
  };
  struct EncodedResource {
    AttributeMap attributes;
    std::string service_name, schema_url, json;
  };
  struct EncodedScope {
    std::string name, version, schema_url, json;
  };
  // Deques: entries stay where they are, so the last one used can be kept
  // by address (the points of one group share it, and skip the lookup).
  std::unordered_map<std::string, std::deque<Header>> headers_;  // by metric name
  const Header* last_header_ = nullptr;
  Timestamp last_start_;
  std::string last_start_json_;
  std::unordered_map<uint64_t, std::deque<EncodedAttributes>> attributes_;  // by content hash
  std::string uncached_;  // maps holding lists or maps are encoded afresh
  std::unordered_map<const json::Object*, std::deque<EncodedResource>> resources_;
  const EncodedResource* last_resource_ = nullptr;
  std::unordered_map<std::string, std::deque<EncodedScope>> scopes_;  // by scope name
  const EncodedScope* last_scope_ = nullptr;
};

// The same text as WriteJson(w, point), sooner when many points share parts.
void WriteJson(json::Writer& w, const MetricDataPoint& point, MetricPointJsonCache& cache);
void WriteJson(json::Writer& w, const LogRecord& log);
// Each empty list is written as null: an empty buffer yields no list.
void WriteJson(json::Writer& w, const TelemetrySnapshot& snapshot);

// A list of records as one JSON array, in order: what comparisons of
// decoded or stored records look at.
template <typename Record>
std::string RecordsJson(const std::vector<Record>& records) {
  std::string out;
  json::Writer w(out);
  w.BeginArray();
  for (const Record& record : records) WriteJson(w, record);
  w.EndArray();
  return out;
}

}  // namespace kelvra::records
