/*
 * Adapts the export controllers and an optional control service to the tool interface the
 * dispatcher calls. CloudTools reads status and config from the metrics controller, compares it
 * with the traces controller to decide whether a realm may be shown, sends configure changes
 * through the control service when there is one and to the metrics controller otherwise, and runs
 * a connectivity test against a fixed deadline. LocalOnly wraps another tool set and forwards
 * every call except configure, which it refuses without reaching the wrapped tools.
 */
#include "mcp/cloud_tools.h"

#include <chrono>
#include <utility>

#include "base/strings.h"
#include "cloud/control_service.h"
#include "cloud/controller.h"
#include "mcp/tool_args.h"

namespace kelvra::mcp {
namespace {

// The test deadline is taken from the steady clock when the call starts, so a wall-clock change
// cannot stretch or cut it.
constexpr std::chrono::seconds kTestTimeout{15};

class CloudTools final : public CloudExportTools {
 public:
  CloudTools(std::shared_ptr<cloud::ExportController> metrics, std::shared_ptr<cloud::ExportController> traces,
             std::shared_ptr<cloud::ControlService> control)
      : metrics_(std::move(metrics)), traces_(std::move(traces)), control_(std::move(control)) {}

  // FieldOmitEmpty drops the key when no realm is shared, so the client then gets exactly "{}".
  ToolResult ConnectionRealm() override {
    const std::string realm = SharedRealm();
    return JsonToolResult([&](json::Writer& w) {
      w.BeginObject();
      w.FieldOmitEmpty("realm", realm);
      w.EndObject();
    });
  }

  ToolResult MetricsExportStatus() override {
    const cloud::ExportStatus status = metrics_->CurrentStatus();
    return JsonToolResult([&](json::Writer& w) { cloud::WriteJson(w, status, cloud::Signal::kMetrics); });
  }

  // Every field is taken from the arguments, so one omitted here is not kept from the current
  // config; the tests show a call without "enabled" switching forwarding off.
  ToolResult MetricsExportConfigure(const json::Object& arguments) override {
    cloud::ExporterConfig config;
    config.enabled = BoolArg(arguments, "enabled");
    config.realm = StringArg(arguments, "realm");
    config.endpoint = StringArg(arguments, "endpoint");
    config.access_token = StringArg(arguments, "accessToken");
    // Only a positive value sets the timeout: absent, zero or negative keeps the config's default,
    // and 30 becomes 30 seconds.
    if (const int64_t seconds = IntArg(arguments, "timeoutSeconds", 0); seconds > 0)
      config.timeout = std::chrono::seconds(seconds);
    // The control service, when present, applies the same checks as the REST routes; without it
    // the controller validates alone.
    const Status s = control_ ? control_->ConfigureMetrics(config) : metrics_->Configure(config);
    if (!s.ok()) {
      // The trimmed token is handed to the sanitizer so that an echo of it in the error text can
      // be masked before it reaches the client.
      return TextResult("configure Brevane metrics export: " +
                            cloud::SanitizeExportError(s.message(), TrimSpace(config.access_token)),
                        true);
    }
    // On success the reply is a fresh status read, so it shows what the controller now holds
    // rather than the request.
    return MetricsExportStatus();
  }

  // The controller returns a status even when the test fails, and both outcomes report it in the
  // JSON.
  ToolResult MetricsExportTest(const json::Object& arguments) override {
    auto [status, result] =
        metrics_->TestConnection(StringArg(arguments, "metricName"), std::chrono::steady_clock::now() + kTestTimeout);
    if (result.ok()) {
      return JsonToolResult([&](json::Writer& w) { cloud::WriteJson(w, status, cloud::Signal::kMetrics); });
    }
    // A failed test is an error result whose body still carries the status, so the client can see
    // the failed batch count.
    return JsonErrorResult([&](json::Writer& w) {
      w.BeginObject();
      w.Field("error", result.message());
      w.Key("status");
      cloud::WriteJson(w, status, cloud::Signal::kMetrics);
      w.EndObject();
    });
  }

 private:
  // The realm both signals share with the same token and no explicit
  // endpoint; empty otherwise.
  std::string SharedRealm() const {
    // Without a traces controller nothing can be shared, so no realm is ever shown.
    if (!traces_) return std::string();
    const cloud::ExporterConfig metrics = metrics_->Config();
    const cloud::ExporterConfig traces = traces_->Config();
    const std::string metrics_realm = metrics_->CurrentStatus().realm;
    const std::string traces_realm = traces_->CurrentStatus().realm;
    const std::string_view metrics_token = TrimSpace(metrics.access_token);
    // A realm is shown only when both realms are equal and non-empty, both trimmed tokens are
    // equal and non-empty, and neither side sets an endpoint; for example "us0" on both with one
    // token and no endpoints gives "us0", while a different traces token gives an empty string.
    if (metrics_realm.empty() || metrics_realm != traces_realm || metrics_token.empty() ||
        metrics_token != TrimSpace(traces.access_token) || !metrics.endpoint.empty() || !traces.endpoint.empty())
      return std::string();
    return metrics_realm;
  }

  std::shared_ptr<cloud::ExportController> metrics_;
  std::shared_ptr<cloud::ExportController> traces_;
  std::shared_ptr<cloud::ControlService> control_;
};

// Every method but configure is forwarded unchanged to the wrapped tools.
class LocalOnly final : public CloudExportTools {
 public:
  explicit LocalOnly(std::shared_ptr<CloudExportTools> tools) : tools_(std::move(tools)) {}
  ToolResult ConnectionRealm() override { return tools_->ConnectionRealm(); }
  ToolResult MetricsExportStatus() override { return tools_->MetricsExportStatus(); }
  // The refusal never touches the wrapped tools, so the export configuration stays as it was.
  ToolResult MetricsExportConfigure(const json::Object&) override { return TextResult(kRemoteConfigureRefused, true); }
  ToolResult MetricsExportTest(const json::Object& arguments) override { return tools_->MetricsExportTest(arguments); }

 private:
  std::shared_ptr<CloudExportTools> tools_;
};

}  // namespace

std::shared_ptr<CloudExportTools> NewCloudExportTools(std::shared_ptr<cloud::ExportController> metrics,
                                                      std::shared_ptr<cloud::ExportController> traces,
                                                      std::shared_ptr<cloud::ControlService> control) {
  return std::make_shared<CloudTools>(std::move(metrics), std::move(traces), std::move(control));
}

std::shared_ptr<CloudExportTools> LocalCallersOnly(std::shared_ptr<CloudExportTools> tools) {
  return std::make_shared<LocalOnly>(std::move(tools));
}

}  // namespace kelvra::mcp
