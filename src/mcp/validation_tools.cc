// The validation tools: the status, an analysis whose freshness the caller
// picks, and an explicit run-and-wait. Refusals of the validation service come
// back as error results that name the tools to call next.

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "mcp/tool_args.h"
#include "mcp/tools.h"
#include "validator/types_json.h"

namespace kelvra::mcp {
namespace {

// TimeoutArg clamps the requested seconds into [5, 300]: 1 becomes 5, 1000 becomes 300, and an
// absent value falls back to 90.
constexpr int64_t kDefaultTimeoutSeconds = 90;
constexpr int64_t kMinTimeoutSeconds = 5;
constexpr int64_t kMaxTimeoutSeconds = 300;
// The finding limit passed to IntArg as its fallback when the call gives no "limit".
constexpr int64_t kDefaultFindingLimit = 50;

// These names fill suggestedTool and suggestedTools in error results, so a caller can move
// straight to the next tool.
constexpr std::string_view kAnalyzeTool = "ondrel_validation_analyze";
constexpr std::string_view kRefreshTool = "ondrel_validation_refresh";
constexpr std::string_view kStatusTool = "ondrel_validation_status";

validator::Query ValidationQueryFromArgs(const json::Object& args) {
  validator::Query q = validator::QueryFiltersFromJson(args);
  // The limit is set after the filters are read, so it overrides whatever QueryFiltersFromJson
  // left in it; the value is narrowed from int64 to int.
  q.limit = static_cast<int>(IntArg(args, "limit", kDefaultFindingLimit));
  return q;
}

std::chrono::seconds TimeoutArg(const json::Object& args) {
  return std::chrono::seconds(
      std::clamp(IntArg(args, "timeoutSeconds", kDefaultTimeoutSeconds), kMinTimeoutSeconds, kMaxTimeoutSeconds));
}

// Lower-cased; unknown texts mean "auto".
validator::Freshness FreshnessArg(const json::Object& args) {
  return validator::FreshnessFromText(ToLowerAscii(StringArg(args, "freshness")));
}

ToolResult AnalysisResult(const validator::Analysis& analysis) {
  return JsonToolResult([&](json::Writer& out) { validator::WriteAnalysis(out, analysis); });
}

}  // namespace

// suggestedTool is the first entry, so `suggested` must hold at least one name; each caller below
// passes one or two.
ToolResult ValidationErrorResult(const validator::ServiceError& error, std::vector<std::string_view> suggested) {
  // While a run goes on, only its status helps.
  if (error.kind == validator::ServiceErrorKind::kRunStillRunning) suggested = {kStatusTool};
  // A map: keys in byte order.
  return JsonErrorResult([&](json::Writer& out) {
    out.BeginObject();
    // The result and run ids are written only when non-empty, so they appear only for errors that
    // name them.
    out.FieldOmitEmpty("availableResultId", error.available_result_id);
    out.Field("error", error.Message());
    out.FieldOmitEmpty("requestedRunId", error.requested_run_id);
    out.Field("suggestedTool", suggested.front());
    out.Key("suggestedTools");
    out.BeginArray();
    for (std::string_view tool : suggested) out.String(tool);
    out.EndArray();
    out.Key("summary");
    // The summary rides along with every error, giving the validation state without a separate
    // status call.
    validator::WriteSummary(out, error.summary);
    out.EndObject();
  });
}

ToolResult ValidationStatus(const ToolContext& ctx, const json::Object&) {
  // Reads the stored summary only; it starts no run, and the arguments are ignored.
  const validator::Summary summary = ctx.validation_store->Summary();
  return JsonToolResult([&](json::Writer& out) { validator::WriteSummary(out, summary); });
}

ToolResult ValidationAnalyze(const ToolContext& ctx, const json::Object& args) {
  const validator::Freshness freshness = FreshnessArg(args);
  auto analysis =
      ctx.validation->Analyze(validator::Context(), freshness, TimeoutArg(args), ValidationQueryFromArgs(args));
  if (analysis.ok()) return AnalysisResult(*analysis);
  // A failed request for the latest OK analysis points to an explicit refresh first; other
  // freshness values point back to analyze. A run still going overrides both with status alone.
  if (freshness == validator::Freshness::kLatestOk) {
    return ValidationErrorResult(analysis.error(), {kRefreshTool, kStatusTool});
  }
  return ValidationErrorResult(analysis.error(), {kAnalyzeTool, kStatusTool});
}

ToolResult ValidationRefresh(const ToolContext& ctx, const json::Object& args) {
  // Refresh takes no freshness; on failure the only suggestion is the status tool.
  auto analysis = ctx.validation->Refresh(validator::Context(), TimeoutArg(args), ValidationQueryFromArgs(args));
  if (analysis.ok()) return AnalysisResult(*analysis);
  return ValidationErrorResult(analysis.error(), {kStatusTool});
}

}  // namespace kelvra::mcp
