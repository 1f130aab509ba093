#pragma once
// The tool handlers behind "tools/call", grouped by theme in
// telemetry_tools.cc and validation_tools.cc. Each reads its arguments with
// the rules of tool_args.h and never fails the JSON-RPC call.

#include <memory>
#include <string_view>
#include <vector>

#include "base/endpoints.h"
#include "json/value.h"
#include "mcp/tool_result.h"
#include "store/store.h"
#include "validator/service.h"

namespace kelvra::mcp {

// What the handlers work on; shared by every call of one dispatcher.
struct ToolContext {
  std::shared_ptr<store::Store> store;
  std::shared_ptr<validator::ResultStore> validation_store;
  std::shared_ptr<validator::Service> validation;
  Endpoints endpoints;
};

ToolResult MetricsOverview(const ToolContext& ctx, const json::Object& args);
ToolResult MetricDetail(const ToolContext& ctx, const json::Object& args);
ToolResult TracesOverview(const ToolContext& ctx, const json::Object& args);
ToolResult TraceDetail(const ToolContext& ctx, const json::Object& args);
ToolResult LogsOverview(const ToolContext& ctx, const json::Object& args);
ToolResult ClearTelemetry(const ToolContext& ctx, const json::Object& args);
ToolResult ServerStatus(const ToolContext& ctx, const json::Object& args);

ToolResult ValidationStatus(const ToolContext& ctx, const json::Object& args);
ToolResult ValidationAnalyze(const ToolContext& ctx, const json::Object& args);
ToolResult ValidationRefresh(const ToolContext& ctx, const json::Object& args);

// A refusal of the validation service as a tool error: its message, the
// summary it carries, the run ids when set, and the tools to call next
// (always just ondrel_validation_status while a run is still going).
ToolResult ValidationErrorResult(const validator::ServiceError& error, std::vector<std::string_view> suggested);

}  // namespace kelvra::mcp
