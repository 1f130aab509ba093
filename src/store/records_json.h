#pragma once
// JSON forms of the stored records, as the REST API, the MCP tools and the
// WebSocket pushes emit them: fixed key order, time fields always written,
// omitted-when-empty fields left out, attribute maps null when never made.
// The owning connection of a record is never written.

#include <string>
#include <vector>

#include "json/writer.h"
#include "store/records.h"

namespace kelvra::store {

void WriteJson(json::Writer& w, const SpanStatus& status);
void WriteJson(json::Writer& w, const SpanEvent& event);
void WriteJson(json::Writer& w, const SpanLink& link);
void WriteJson(json::Writer& w, const Resource& resource);
void WriteJson(json::Writer& w, const Scope& scope);
void WriteJson(json::Writer& w, const Span& span);
void WriteJson(json::Writer& w, const QuantileValue& quantile);
void WriteJson(json::Writer& w, const MetricDataPoint& point);
void WriteJson(json::Writer& w, const LogRecord& log);
void WriteJson(json::Writer& w, const Endpoints& endpoints);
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

}  // namespace kelvra::store
