/*
 * Answers MCP JSON-RPC requests: initialize, ping, tools/list and tools/call, with notifications
 * left unanswered. The constructor builds the tool catalogue, adding the cloud tools only when a
 * cloud export is given, renders the tools/list body once, and fills the tool context with the
 * store, endpoints and a validation service over a shared result store. A tools/call is matched
 * first against the fixed table of base handlers and then against the cloud tools; a name matching
 * neither is a JSON-RPC invalid-params error.
 */
#include "mcp/dispatcher.h"

#include <utility>

#include "json/writer.h"

namespace kelvra::mcp {
namespace {

using Handler = ToolResult (*)(const ToolContext&, const json::Object&);

struct ToolRoute {
  std::string_view name;
  Handler handler;
};

// Names here must match the catalogue names for the tools to be callable; lookup is a linear scan
// and the first match wins.
constexpr ToolRoute kBaseRoutes[] = {
    {"ondrel_metrics_overview", MetricsOverview},
    {"ondrel_metric_detail", MetricDetail},
    {"ondrel_traces_overview", TracesOverview},
    {"ondrel_trace_detail", TraceDetail},
    {"ondrel_logs_overview", LogsOverview},
    {"ondrel_validation_status", ValidationStatus},
    {"ondrel_validation_analyze", ValidationAnalyze},
    {"ondrel_validation_refresh", ValidationRefresh},
    {"ondrel_clear", ClearTelemetry},
    {"ondrel_status", ServerStatus},
};

// Called once per dispatcher; the result is reused for every tools/list.
std::string ToolsListJson(const std::vector<ToolDef>& tools) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("tools");
  w.BeginArray();
  for (const ToolDef& tool : tools) WriteToolDef(w, tool);
  w.EndArray();
  w.EndObject();
  return out;
}

// nullopt means no cloud tool has that name, so the caller reports an unknown tool.
std::optional<ToolResult> CallCloudExportTool(CloudExportTools& cloud, std::string_view name,
                                              const json::Object& args) {
  if (name == "ondrel_brevane_connection_realm") return cloud.ConnectionRealm();
  if (name == "ondrel_brevane_metrics_export_status") return cloud.MetricsExportStatus();
  if (name == "ondrel_brevane_metrics_export_configure") return cloud.MetricsExportConfigure(args);
  if (name == "ondrel_brevane_metrics_export_test") return cloud.MetricsExportTest(args);
  return std::nullopt;
}

}  // namespace

// The answer is the requested version when it is supported and otherwise the first supported one;
// a missing or non-string request also gets the first.
std::string InitializeResultJson(const json::Object& params) {
  std::string_view version = kSupportedVersions[0];
  if (const json::Value* asked = params.Find("protocolVersion"); asked != nullptr && asked->IsString()) {
    for (std::string_view supported : kSupportedVersions) {
      if (asked->AsString() == supported) version = supported;
    }
  }
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("capabilities");
  w.BeginObject();
  w.Key("tools");
  w.BeginObject();
  w.Field("listChanged", false);
  w.EndObject();
  w.EndObject();
  w.Field("protocolVersion", version);
  w.Key("serverInfo");
  w.BeginObject();
  w.Field("name", "kelvra");
  w.Field("version", "0.1.0");
  w.EndObject();
  w.EndObject();
  return out;
}

// tools_ is built from cloud_export_, so cloud_export_ must be declared before tools_ for it to be
// set by then.
Dispatcher::Dispatcher(std::shared_ptr<store::Store> store, DispatcherOptions options)
    : cloud_export_(std::move(options.cloud_export)), tools_(BuildToolDefs(cloud_export_ != nullptr)) {
  ctx_.store = std::move(store);
  ctx_.endpoints = std::move(options.endpoints);
  // Without a given result store a new empty one is made, and the validation service below works
  // on that same store.
  ctx_.validation_store = options.validation_store ? std::move(options.validation_store)
                                                   : std::make_shared<validator::ResultStore>();
  ctx_.validation = std::make_shared<validator::Service>(
      ctx_.validation_store, std::move(options.validation_runner),
      options.wait_clock ? std::move(options.wait_clock) : validator::WaitClock::System());
  // The catalogue cannot change after construction, which is why initialize reports listChanged as
  // false.
  tools_list_json_ = ToolsListJson(tools_);
}

std::optional<JsonRpcResponse> Dispatcher::Dispatch(const JsonRpcRequest& request) const {
  // JSON-RPC forbids answering a notification, whatever its method.
  if (!request.id) return std::nullopt;
  const RequestId& id = *request.id;
  const std::string& method = request.method;
  if (method == "initialize") return ResultResponse(id, InitializeResultJson(request.params));
  // Clients ping to learn that the server is alive: an error would say it is not.
  if (method == "ping") return ResultResponse(id, "{}");
  if (method == "tools/list") return ResultResponse(id, tools_list_json_);
  if (method == "tools/call") return HandleToolsCall(request);
  return ErrorResponse(id, kMethodNotFound, "Method not found: " + method);
}

// A missing or non-string name becomes empty, which no route matches, so it ends as an unknown
// tool error.
JsonRpcResponse Dispatcher::HandleToolsCall(const JsonRpcRequest& request) const {
  const json::Value* name_value = request.params.Find("name");
  const std::string name = name_value != nullptr && name_value->IsString() ? name_value->AsString() : std::string();
  static const json::Object kNoArguments;
  const json::Value* args_value = request.params.Find("arguments");
  // Arguments that are absent or not an object are treated as an empty object, so handlers always
  // get an object.
  const json::Object& args = args_value != nullptr && args_value->IsObject() ? args_value->AsObject() : kNoArguments;

  // Base routes are checked before the cloud tools, so a base tool would hide a cloud tool of the
  // same name.
  for (const ToolRoute& route : kBaseRoutes) {
    if (route.name == name) return ResultResponse(*request.id, EncodeToolResult(route.handler(ctx_, args)));
  }
  if (cloud_export_) {
    if (std::optional<ToolResult> result = CallCloudExportTool(*cloud_export_, name, args)) {
      return ResultResponse(*request.id, EncodeToolResult(*result));
    }
  }
  // An unknown tool is a protocol error, not a tool result with isError.
  return ErrorResponse(*request.id, kInvalidParams, "Unknown tool: " + name);
}

std::shared_ptr<const Dispatcher> NewDispatcher(std::shared_ptr<store::Store> store, DispatcherOptions options) {
  // The dispatcher is shared as const, so Dispatch and the tool handlers run only through const
  // access.
  return std::make_shared<const Dispatcher>(std::move(store), std::move(options));
}

}  // namespace kelvra::mcp
