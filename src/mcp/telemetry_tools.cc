// The telemetry tools: overviews and details of metrics, traces and logs,
// clearing the store, and the server status.

#include <optional>
#include <string>
#include <vector>

#include "base/strings.h"
#include "mcp/tool_args.h"
#include "mcp/tools.h"
#include "mcp/trace_answer.h"
#include "query/json.h"
#include "query/logs.h"
#include "query/metrics.h"
#include "query/stats.h"
#include "query/traces.h"
#include "records/records_json.h"
#include "validator/types_json.h"

namespace kelvra::mcp {
namespace {

// `null_when_empty`: an empty result the query reports as no list at all.
template <typename T>
ToolResult ListResult(const std::vector<T>& items, bool null_when_empty = false) {
  // The lambda holds `items` by reference, which is sound because JsonToolResult calls it before
  // returning. With null_when_empty set, an empty vector is written as null instead of [].
  return JsonToolResult([&](json::Writer& out) {
    if (items.empty() && null_when_empty) return out.Null();
    out.BeginArray();
    // WriteJson is picked by overload on T, so every element type listed needs its own WriteJson.
    for (const T& item : items) WriteJson(out, item);
    out.EndArray();
  });
}

// Empty addresses are left out.
void WriteEndpoints(json::Writer& w, const Endpoints& endpoints) {
  w.BeginObject();
  // FieldOmitEmpty drops a key whose address is empty; with all three empty the object is {}.
  w.FieldOmitEmpty("otlpHttp", endpoints.otlp_http);
  w.FieldOmitEmpty("otlpGrpc", endpoints.otlp_grpc);
  w.FieldOmitEmpty("rest", endpoints.rest);
  w.EndObject();
}

}  // namespace

// Each filter is an empty string when absent or not a string. The limits default to 20 groups and
// 3 data points per group, and IntArg caps both at 10000.
ToolResult MetricsOverview(const ToolContext& ctx, const json::Object& args) {
  query::MetricFilter filter;
  filter.metric_name = StringArg(args, "metricName");
  filter.service_name = StringArg(args, "serviceName");
  filter.scope_name = StringArg(args, "scopeName");
  filter.metric_type = StringArg(args, "type");
  filter.resource_attribute = StringArg(args, "resourceAttribute");
  return ListResult(
      query::QueryMetricsFiltered(*ctx.store, filter, IntArg(args, "limit", 20), IntArg(args, "dataPointLimit", 3)));
}

ToolResult MetricDetail(const ToolContext& ctx, const json::Object& args) {
  query::MetricFilter filter;
  filter.metric_name = StringArg(args, "metricName");
  // Only metricName is required here; a missing or non-string name yields this error result.
  if (filter.metric_name.empty()) return TextResult("metricName is required", true);
  filter.service_name = StringArg(args, "serviceName");
  filter.scope_name = StringArg(args, "scopeName");
  // At most one group is asked for, so the first group is the whole answer. The tests show the
  // name match ignores case.
  const std::vector<query::MetricGroup> groups =
      query::QueryMetricsFiltered(*ctx.store, filter, 1, IntArg(args, "dataPointLimit", 50));
  // Quote wraps the name in double quotes and escapes the quotes inside it, as the test with a
  // quoted name shows.
  if (groups.empty()) return TextResult("No metric found with name " + Quote(filter.metric_name), true);
  return JsonToolResult([&](json::Writer& out) { WriteJson(out, groups.front()); });
}

ToolResult TracesOverview(const ToolContext& ctx, const json::Object& args) {
  // Unlike the metric and log lists, an empty trace result is written as null rather than [].
  return ListResult(query::QueryTracesFiltered(*ctx.store, StringArg(args, "serviceName"), StringArg(args, "spanName"),
                                               StringArg(args, "status"), StringArg(args, "traceIdPrefix"),
                                               IntArg(args, "limit", 20), IntArg(args, "spanPreviewCount", 5)),
                    /*null_when_empty=*/true);
}

ToolResult TraceDetail(const ToolContext& ctx, const json::Object& args) {
  const std::string trace_id = StringArg(args, "traceId");
  if (trace_id.empty()) return TextResult("traceId is required", true);
  // The event limit defaults to 12. An unknown id gives no detail, and the answer is an error
  // naming the id.
  const std::optional<query::TraceDetail> detail = query::Trace(*ctx.store, trace_id, IntArg(args, "eventLimit", 12));
  if (!detail) return TextResult("No trace found with id " + Quote(trace_id), true);
  return TraceDetailAnswer(*detail);
}

ToolResult LogsOverview(const ToolContext& ctx, const json::Object& args) {
  // Logs default to 50 per call, under the same 10000 cap.
  return ListResult(query::QueryLogsFiltered(*ctx.store, StringArg(args, "serviceName"),
                                             StringArg(args, "severityText"), StringArg(args, "body"),
                                             StringArg(args, "traceId"), IntArg(args, "limit", 50)));
}

ToolResult ClearTelemetry(const ToolContext& ctx, const json::Object&) {
  // This clears the store shared by every call of this dispatcher, so later overviews come back
  // empty. The validation store is left as it is.
  ctx.store->Clear();
  return TextResult("All telemetry data cleared.", false);
}

ToolResult ServerStatus(const ToolContext& ctx, const json::Object&) {
  const query::Stats stats = query::QueryStats(*ctx.store);
  const validator::Summary validation = ctx.validation_store->Summary();
  // A map: keys in byte order.
  return JsonToolResult([&](json::Writer& out) {
    // Keys are written as endpoints, stats, validation, which is already their byte order.
    out.BeginObject();
    out.Key("endpoints");
    WriteEndpoints(out, ctx.endpoints);
    out.Key("stats");
    WriteJson(out, stats);
    out.Key("validation");
    validator::WriteSummary(out, validation);
    out.EndObject();
  });
}

}  // namespace kelvra::mcp
