#pragma once
// JSON forms of the query results: fixed key order, omitted-when-empty
// fields left out.

#include <optional>
#include <string_view>

#include "json/writer.h"
#include "query/types.h"

namespace kelvra::query {

// A number member that is written as null when absent.
void OptionalDouble(json::Writer& w, std::string_view key, const std::optional<double>& v);

void WriteJson(json::Writer& w, const SpanPreview& preview);
void WriteJson(json::Writer& w, const TraceSummary& summary);
void WriteJson(json::Writer& w, const TraceDetail& detail);
// The members of the detail's object, for a writer that adds its own after them.
void WriteMembers(json::Writer& w, const TraceDetail& detail);
// The members that sum the trace up, "traceId" to "status": the head of
// every form of the detail.
void WriteHeadMembers(json::Writer& w, const TraceDetail& detail);
void WriteJson(json::Writer& w, const MetricGroup& group);
// "serviceNames" is [] when there are none, never null.
void WriteJson(json::Writer& w, const Stats& stats);
// The three averages are always written, as null when absent.
void WriteJson(json::Writer& w, const ServiceStats& stats);

}  // namespace kelvra::query
