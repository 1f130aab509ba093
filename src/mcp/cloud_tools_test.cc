// The cloud-export tools through "tools/call", over real controllers and
// the control service, with a fake ingest host on loopback.

#include "mcp/cloud_tools.h"

#include <gtest/gtest.h>

#include "cloud/control_service.h"
#include "cloud/fake_ingest.h"
#include "json/parse.h"
#include "mcp/dispatcher.h"
#include "query/test_fixtures.h"

namespace kelvra::mcp {
namespace {

// 23 characters long, which is the length the redacted form reports.
const std::string kAccess = "access-token-0123456789";

// The decoded tool reply: the text of the first content item, the isError flag, and that text
// parsed as JSON when it parses.
struct Result {
  std::string text;
  bool is_error = false;
  json::Value json;
};

class CloudToolsTest : public ::testing::Test {
 protected:
  // Both controllers and the control service send to the fake ingest host on loopback, so plain
  // http is allowed for them.
  void SetUp() override {
    cloud::ControllerOptions options;
    options.ingest_base = ingest_.base_url();
    metrics_ = std::make_shared<cloud::MetricsExportController>(options);
    traces_ = std::make_shared<cloud::TracesExportController>(options);
    cloud::ControlServiceOptions control_options;
    control_options.control_token = std::string(43, 'c');
    control_options.ingest_base = ingest_.base_url();
    control_ = std::make_shared<cloud::ControlService>(metrics_, traces_, control_options);
    Build(NewCloudExportTools(metrics_, traces_, control_));
  }

  // Swaps in a new dispatcher over a fresh test store, letting one test change which cloud tools
  // are installed.
  void Build(std::shared_ptr<CloudExportTools> tools) {
    DispatcherOptions options;
    options.cloud_export = std::move(tools);
    dispatcher_ = NewDispatcher(query::testing::NewStore(), std::move(options));
  }

  // Wraps a "tools/call" with id 1 and expects no JSON-RPC error, so tool failures are seen only
  // through is_error; json stays default when the text is not JSON.
  Result Call(const std::string& name, const std::string& args = "{}") {
    JsonRpcRequest request;
    request.id = json::Value(1.0);
    request.method = "tools/call";
    request.params.Set("name", name);
    request.params.Set("arguments", *json::ParseJson(args));
    std::optional<JsonRpcResponse> response = dispatcher_->Dispatch(request);
    EXPECT_TRUE(response && !response->error);
    json::Value body = *json::ParseJson(response->result_json);
    Result result;
    result.text = body.Get("content")->AsArray().at(0).Get("text")->AsString();
    // A missing isError counts as success.
    result.is_error = body.Get("isError") != nullptr && body.Get("isError")->AsBool();
    if (auto parsed = json::ParseJson(result.text); parsed.ok()) result.json = *parsed;
    return result;
  }

  // Realm "us0", no endpoint, the test token and a zero timeout; enabled defaults to false so
  // tests that only configure send nothing.
  cloud::ExporterConfig Connected(bool enabled = false) const {
    return cloud::ExporterConfig{enabled, "us0", "", kAccess, std::chrono::nanoseconds(0)};
  }

  cloud::testing::FakeIngest ingest_;
  std::shared_ptr<cloud::MetricsExportController> metrics_;
  std::shared_ptr<cloud::TracesExportController> traces_;
  std::shared_ptr<cloud::ControlService> control_;
  std::shared_ptr<const Dispatcher> dispatcher_;
};

// Ten base tools plus the four cloud tools, with the connectivity test listed last.
TEST_F(CloudToolsTest, CatalogueListsFourteenTools) {
  ASSERT_EQ(dispatcher_->tools().size(), 14u);
  EXPECT_EQ(dispatcher_->tools().back().name, "ondrel_brevane_metrics_export_test");
}

// Walks the shared-realm rule: nothing configured, then both signals on the same token, then
// traces on another token, then traces with its own endpoint, then a tool set with no traces
// controller.
TEST_F(CloudToolsTest, RealmOnlyForOneSharedConnection) {
  EXPECT_EQ(Call("ondrel_brevane_connection_realm").text, "{}");
  ASSERT_TRUE(metrics_->Configure(Connected()).ok());
  ASSERT_TRUE(traces_->Configure(Connected()).ok());
  Result shared = Call("ondrel_brevane_connection_realm");
  EXPECT_EQ(shared.json.Get("realm")->AsString(), "us0");
  // The realm reply must never carry the token.
  EXPECT_EQ(shared.text.find(kAccess), std::string::npos);

  cloud::ExporterConfig other_token = Connected();
  other_token.access_token = "other";
  ASSERT_TRUE(traces_->Configure(other_token).ok());
  EXPECT_EQ(Call("ondrel_brevane_connection_realm").text, "{}");
  cloud::ExporterConfig with_endpoint = Connected();
  with_endpoint.endpoint = ingest_.base_url() + "/v2/trace/otlp";
  ASSERT_TRUE(traces_->Configure(with_endpoint).ok());
  EXPECT_EQ(Call("ondrel_brevane_connection_realm").text, "{}");

  ASSERT_TRUE(traces_->Configure(Connected()).ok());
  // Traces matches metrics again, but without a traces controller the realm stays hidden.
  Build(NewCloudExportTools(metrics_, nullptr, control_));
  EXPECT_EQ(Call("ondrel_brevane_connection_realm").text, "{}");
}

// Configure goes through the control service: a bad realm and an http endpoint on a non-loopback
// host are refused, a valid call returns the redacted status, and after Quiesce every change is
// refused.
TEST_F(CloudToolsTest, ConfigureGoesThroughTheControlService) {
  Result refused = Call("ondrel_brevane_metrics_export_configure",
                        R"({"enabled":true,"realm":"us-0","accessToken":")" + kAccess + R"("})");
  EXPECT_TRUE(refused.is_error);
  EXPECT_EQ(refused.text, "configure Brevane metrics export: region is not valid");

  Result masked =
      Call("ondrel_brevane_metrics_export_configure",
           R"({"enabled":true,"endpoint":"http://ingest.example.test/v2","accessToken":")" + kAccess + R"("})");
  EXPECT_EQ(masked.text,
            "configure Brevane metrics export: invalid Brevane metrics endpoint: endpoint must use https unless its "
            "host is a loopback address");

  Result ok = Call("ondrel_brevane_metrics_export_configure",
                   R"({"enabled":true,"realm":"us0","accessToken":")" + kAccess + R"(","timeoutSeconds":30})");
  ASSERT_FALSE(ok.is_error) << ok.text;
  EXPECT_TRUE(ok.json.Get("configured")->AsBool());
  EXPECT_EQ(ok.json.Get("timeout")->AsString(), "30s");
  // The token is reported only by length.
  EXPECT_EQ(ok.json.Get("accessToken")->AsString(), "<redacted len=23>");
  EXPECT_EQ(ok.text.find(kAccess), std::string::npos);

  // Without "enabled" forwarding is switched off.
  Result off = Call("ondrel_brevane_metrics_export_configure", R"({"realm":"us0"})");
  ASSERT_FALSE(off.is_error) << off.text;
  EXPECT_FALSE(off.json.Get("enabled")->AsBool());

  // After Quiesce even an empty configure is refused with the shutdown message.
  control_->Quiesce();
  EXPECT_EQ(Call("ondrel_brevane_metrics_export_configure", "{}").text,
            "configure Brevane metrics export: Ondrel is shutting down; cloud configuration changes are unavailable.");
}

// Covers the test tool disabled, enabled with a named metric, and rejected by the ingest host with
// a body that echoes the token.
TEST_F(CloudToolsTest, TestSendsTheCanaryAndMasksTheToken) {
  Result disabled = Call("ondrel_brevane_metrics_export_test");
  EXPECT_TRUE(disabled.is_error);
  EXPECT_EQ(disabled.json.Get("error")->AsString(), "Brevane metrics export is disabled or not configured");
  EXPECT_FALSE(disabled.json.Get("status")->Get("configured")->AsBool());

  ASSERT_TRUE(metrics_->Configure(Connected(true)).ok());
  Result sent = Call("ondrel_brevane_metrics_export_test", R"({"metricName":"my.canary"})");
  ASSERT_FALSE(sent.is_error) << sent.text;
  EXPECT_EQ(sent.json.Get("exportedBatches")->AsInt(), 1);
  EXPECT_TRUE(sent.json.Get("lastExport")->Get("success")->AsBool());

  // The ingest host answers 401 and quotes the token, so the error text must come back with it
  // masked.
  ingest_.Answer(401, "token " + kAccess + " is not valid here");
  Result rejected = Call("ondrel_brevane_metrics_export_test");
  EXPECT_TRUE(rejected.is_error);
  EXPECT_EQ(rejected.text.find(kAccess), std::string::npos) << rejected.text;
  EXPECT_NE(rejected.json.Get("error")->AsString().find("HTTP 401: token <redacted> is not valid here"),
            std::string::npos);
  // The failed attempt is counted in the status the error carries.
  EXPECT_EQ(rejected.json.Get("status")->Get("failedBatches")->AsInt(), 1);
}

// Behind LocalCallersOnly a configure that would disable export is refused, export stays enabled,
// and status can still be read.
TEST_F(CloudToolsTest, RemoteCallersMayReadButNotConfigure) {
  ASSERT_TRUE(metrics_->Configure(Connected(true)).ok());
  Build(LocalCallersOnly(NewCloudExportTools(metrics_, traces_, control_)));
  Result refused = Call("ondrel_brevane_metrics_export_configure", R"({"enabled":false})");
  EXPECT_TRUE(refused.is_error);
  EXPECT_EQ(refused.text, kRemoteConfigureRefused);
  EXPECT_TRUE(metrics_->ExportEnabled());
  EXPECT_FALSE(Call("ondrel_brevane_metrics_export_status").is_error);
}

}  // namespace
}  // namespace kelvra::mcp
