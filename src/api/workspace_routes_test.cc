/*
 * Checks the workspace routes as Register sets them up over a temporary tree that serves as both
 * the audit and the dashboard root. The score is JSON with no CORS header and does not reveal the
 * root path, while the preview echoes the local origin. Missing report files give plain-text 404s
 * naming the generator, present ones are served with no-store and nosniff headers, and only HTML
 * gets the sandbox policy. A file one byte over the size limit gives a 500.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/api.h"
#include "api/test_server.h"
#include "store/store.h"
#include "workspace/test_tree.h"

namespace kelvra::api {
namespace {

// Sent as the request origin. Only the preview answers it with Access-Control-Allow-Origin.
constexpr const char* kLocalOrigin = "http://localhost:5173";
// The exact sandbox policy expected on every HTML response, written out so the header is pinned
// verbatim.
constexpr const char* kCsp =
    "sandbox allow-scripts; default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; "
    "img-src data:; base-uri 'none'; form-action 'none'";

class WorkspaceRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ApiOptions options;
    // An empty report path falls back to .observe/otel-audit.json inside the tree.
    options.audit = {tree_.root(), ""};
    options.dashboards = {tree_.root(), ""};
    Register(server_.router(), store_, std::move(options));
    server_.Start();
  }

  workspace::testing::TestTree tree_;
  std::shared_ptr<store::Store> store_ = std::make_shared<store::Store>(100, std::chrono::seconds(0));
  testing::TestServer server_;
};

TEST_F(WorkspaceRoutesTest, ScoreIsSameOriginAndPreviewIsShared) {
  auto score = server_.Send("GET", "/api/audit/score", kLocalOrigin);
  EXPECT_EQ(score.status, 200);
  EXPECT_EQ(score.headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(score.headers.Get("Cache-Control"), "no-store");
  EXPECT_FALSE(score.headers.Has("Access-Control-Allow-Origin"));
  EXPECT_EQ(score.body.find(R"({"available":false,"source":"otel-audit.json","message":"No instrumentation report)"),
            0u)
      << score.body;
  // The score body must not contain the tree's absolute path; its source appears only as
  // "otel-audit.json".
  EXPECT_EQ(score.body.find(tree_.root()), std::string::npos);

  auto preview = server_.Send("GET", "/api/dashboards/preview", kLocalOrigin);
  EXPECT_EQ(preview.status, 200);
  EXPECT_EQ(preview.headers.Get("Access-Control-Allow-Origin"), kLocalOrigin);
  // The preview body ends in a newline because the preview writer appends one after the JSON.
  EXPECT_EQ(preview.body,
            R"({"available":false,"approximate":true,"source":"dashboards.preview.json","message":"No dashboard )"
            R"(preview found at dashboards.preview.json. Run $brevane-dashboard to generate it.","groups":[]})"
            "\n");
}

TEST_F(WorkspaceRoutesTest, ReportPageAndArtifacts) {
  struct Missing {
    const char* path;
    const char* body;
  } missing[] = {
      {"/api/audit/report", "no instrumentation report found at otel.html. Run $otel-audit to generate it\n"},
      {"/api/audit/otel.html", "no otel.html found. Run $otel-audit to generate it\n"},
      {"/api/audit/otel-instrumentation.html", "no otel-instrumentation.html found. Run $otel-audit to generate it\n"},
      {"/api/audit/otel-audit.json", "no otel-audit.json found. Run $otel-audit to generate it\n"},
  };
  for (const Missing& m : missing) {
    auto resp = server_.Get(m.path);
    EXPECT_EQ(resp.status, 404) << m.path;
    EXPECT_EQ(resp.body, m.body);
    EXPECT_EQ(resp.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  }

  tree_.Write(".observe/otel.html", "<h1>Audit</h1>");
  tree_.Write(".observe/otel-audit.json", "{}");
  auto page = server_.Get("/api/audit/report");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<h1>Audit</h1>");
  EXPECT_EQ(page.headers.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.headers.Get("Content-Security-Policy"), kCsp);
  EXPECT_EQ(page.headers.Get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(page.headers.Get("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(page.headers.Get("Cache-Control"), "no-store");

  // The otel.html artifact gets the sandbox policy too, because its name ends in ".html".
  auto html = server_.Get("/api/audit/otel.html");
  EXPECT_EQ(html.headers.Get("Content-Security-Policy"), kCsp);
  auto json = server_.Get("/api/audit/otel-audit.json");
  EXPECT_EQ(json.status, 200);
  EXPECT_EQ(json.body, "{}");
  EXPECT_EQ(json.headers.Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_FALSE(json.headers.Has("Content-Security-Policy"));
  // Only the listed artifact names have routes, so any other name under /api/audit is not served.
  EXPECT_NE(server_.Get("/api/audit/other.json").status, 200);  // only the listed artifacts

  // 8 << 20 is 8388608 bytes, and this file is one byte larger, so the report route fails with 500
  // and states both sizes.
  tree_.Write(".observe/otel.html", std::string((8u << 20) + 1, 'x'));
  auto big = server_.Get("/api/audit/report");
  EXPECT_EQ(big.status, 500);
  EXPECT_EQ(big.body, "otel.html is too large (8388609 bytes, limit 8388608)\n");
}

}  // namespace
}  // namespace kelvra::api
