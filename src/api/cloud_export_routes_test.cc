/*
 * Drives the cloud export routes over a real server, with the export controllers pointed at a fake
 * ingest service. Covers connecting, enabling and forgetting a destination, how health follows
 * each change, the form of error answers, and the browser session cookie. Each test builds a fresh
 * fixture.
 */
#include "api/cloud_export_routes.h"

#include <gtest/gtest.h>

#include "api/api.h"
#include "api/test_server.h"
#include "base/strings.h"
#include "cloud/control_service.h"
#include "cloud/env_config.h"
#include "cloud/fake_ingest.h"
#include "json/parse.h"

namespace kelvra::api {
namespace {

// Fixed tokens given to the service as its control and launch tokens. Control() presents the first
// as a Bearer token, and the session test sends the second in its body.
const std::string kControl = "ctl0ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklm";
const std::string kLaunch = "lnch0BCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklm";

class CloudExportRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud::ControllerOptions controller_options;
    controller_options.ingest_base = ingest_.base_url();
    metrics_ = std::make_shared<cloud::MetricsExportController>(controller_options);
    traces_ = std::make_shared<cloud::TracesExportController>(controller_options);
    cloud::ControlServiceOptions options;
    options.control_token = kControl;
    options.launch_token = kLaunch;
    options.ingest_base = ingest_.base_url();
    auto service = std::make_shared<cloud::ControlService>(metrics_, traces_, options);
    ApiOptions api_options;
    api_options.cloud_export = service;
    // Read from the controllers at every health request, so health changes as soon as a route
    // changes them.
    api_options.current_exporters = [this] {
      std::map<std::string, ExporterInfo> out;
      for (const auto& e : cloud::SummariseExporters(metrics_.get(), traces_.get()))
        out[e.key] = ExporterInfo{e.enabled, e.endpoint};
      return out;
    };
    Register(server_.router(), std::make_shared<store::Store>(100, std::chrono::seconds(30)), std::move(api_options));
    server_.Start();
  }

  std::string Origin() const { return StrFormat("http://127.0.0.1:%d", server_.port()); }

  // One request with the Host header a browser sends for this server.
  net::testing::TestResponse Call(std::string_view method, std::string_view target, const std::string& headers,
                                  std::string_view body = {}) {
    std::string request = StrFormat("%.*s %.*s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n", static_cast<int>(method.size()),
                                    method.data(), static_cast<int>(target.size()), target.data(), server_.port());
    request += headers + StrFormat("Content-Length: %zu\r\nConnection: close\r\n\r\n", body.size());
    request += body;
    net::testing::TestClient client(server_.port());
    // A failed connection or send gives an empty TestResponse.
    if (!client.connected() || !client.Send(request)) return {};
    return client.ReadResponse();
  }
  std::string Control() const { return "Authorization: Bearer " + kControl + "\r\n"; }
  // The local page's headers: the browser-request marker and this server's own origin.
  std::string Page() const { return "X-Kelvra-Browser-Request: 1\r\nOrigin: " + Origin() + "\r\n"; }

  cloud::testing::FakeIngest ingest_;
  std::shared_ptr<cloud::MetricsExportController> metrics_;
  std::shared_ptr<cloud::TracesExportController> traces_;
  testing::TestServer server_;
};

TEST_F(CloudExportRoutesTest, ConnectEnableAndHealthFollowTheChange) {
  auto health = Call("GET", "/api/health", "");
  // Before any destination is connected, health lists no exporters and status reports metrics as
  // unconfigured and disabled.
  EXPECT_EQ(health.body.find("exporters"), std::string::npos);

  auto status = Call("GET", "/api/brevane/export", "");
  ASSERT_EQ(status.status, 200);
  EXPECT_EQ(status.headers.Get("Cache-Control"), "no-store");
  EXPECT_NE(status.body.find(R"("metrics":{"configured":false,"enabled":false,"exportedBatches":0,)"),
            std::string::npos)
      << status.body;

  auto connect = Call("POST", "/api/brevane/export", Control(), R"({"realm":"us0","accessToken":"tok"})");
  ASSERT_EQ(connect.status, 200) << connect.body;
  // Connecting checks the destination first, so the fake ingest's last request is on the metrics
  // datapoint path.
  EXPECT_EQ(ingest_.received().back().path, "/v2/datapoint/otlp") << "the connection check";
  auto enable = Call("POST", "/api/brevane/export/enabled", Control(), R"({"enabled":true})");
  ASSERT_EQ(enable.status, 200) << enable.body;

  // After enabling, both exporters appear in health with the fake ingest as their endpoint's base.
  health = Call("GET", "/api/health", "");
  EXPECT_NE(health.body.find(R"("exporters":{"brevaneMetrics":{"enabled":true,"endpoint":")" + ingest_.base_url() +
                             R"(/v2/datapoint/otlp"},"brevaneTraces":{"enabled":true,)"),
            std::string::npos)
      << health.body;
  auto forget = Call("POST", "/api/brevane/export/forget", Control(), "{}");
  ASSERT_EQ(forget.status, 200) << forget.body;
  // Forgetting the destination removes them from health again.
  EXPECT_EQ(Call("GET", "/api/health", "").body.find("exporters"), std::string::npos);
}

TEST_F(CloudExportRoutesTest, ErrorsAreJsonForTheSameOriginOnly) {
  // An Origin alone carries no control token, so the service refuses with 401, and the answer
  // lacks Access-Control-Allow-Origin, so pages of other origins cannot read it.
  auto refused = Call("POST", "/api/brevane/export/forget", "Origin: " + Origin() + "\r\n", "{}");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, R"({"error":"missing Ondrel control token"})"
                          "\n");
  EXPECT_EQ(refused.headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(refused.headers.Get("Cache-Control"), "no-store");
  EXPECT_FALSE(refused.headers.Has("Access-Control-Allow-Origin"));

  // Even with a valid token, a 40000-byte body of spaces is refused with 400.
  auto too_large = Call("POST", "/api/brevane/export", Control(), std::string(40000, ' '));
  EXPECT_EQ(too_large.status, 400);
  EXPECT_NE(too_large.body.find("invalid JSON request"), std::string::npos);

  // No refresher was given: no refresh route (only the preflight's subtree matches).
  EXPECT_EQ(Call("POST", "/api/brevane/export/refresh", Control()).status, 405);
}

TEST_F(CloudExportRoutesTest, BrowserSessionSetsTheCookieForThisPort) {
  // An empty launch token is refused before any session is made.
  auto without_token = Call("POST", "/api/brevane/export/browser/session", Page(), R"({"launchToken":""})");
  EXPECT_EQ(without_token.status, 401);
  EXPECT_EQ(without_token.body, R"({"error":"browser cloud control launch is not valid"})"
                                "\n");

  auto session = Call("POST", "/api/brevane/export/browser/session", Page(), R"({"launchToken":")" + kLaunch + R"("})");
  ASSERT_EQ(session.status, 200) << session.body;
  EXPECT_FALSE(session.headers.Has("Access-Control-Allow-Origin"));
  auto body = json::ParseJson(session.body);
  ASSERT_TRUE(body.ok());
  const std::string token = body->Get("browserToken")->AsString();
  // The cookie's name carries the port and its value is the body's browserToken; it goes only to
  // the export routes, from the same site, and page scripts cannot read it.
  EXPECT_EQ(session.headers.Get("Set-Cookie"), StrFormat("kelvra_cloud_browser_session_%d=", server_.port()) + token +
                                                   "; Path=/api/brevane/export; HttpOnly; SameSite=Strict");

  // The cookie, together with the page headers, is enough to authorise a change.
  auto with_cookie =
      Call("POST", "/api/brevane/export/enabled",
           Page() + StrFormat("Cookie: kelvra_cloud_browser_session_%d=", server_.port()) + token + "\r\n",
           R"({"enabled":false})");
  EXPECT_EQ(with_cookie.status, 200) << with_cookie.body;
  // A page of another origin is stopped before the service by the origin guard.
  auto foreign =
      Call("POST", "/api/brevane/export/enabled",
           "X-Kelvra-Browser-Token: " + token + "\r\nX-Kelvra-Browser-Request: 1\r\nOrigin: https://evil.example\r\n",
           R"({"enabled":false})");
  EXPECT_EQ(foreign.status, 403);
}

}  // namespace
}  // namespace kelvra::api
