/*
 * Table tests of the guard and CORS rules through a real TestServer. Each case starts a fresh
 * server with the API routes plus a POST probe and sends one request with the given method,
 * target, Host and Origin. It then checks the status, the echoed Access-Control-Allow-Origin and,
 * for a 403, the refusal text. A separate test checks the preflight headers.
 */
#include "api/origin_guard.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/api.h"
#include "api/json_response.h"
#include "api/origin_policy.h"
#include "api/test_server.h"
#include "store/store.h"

namespace kelvra::api {
namespace {

// One request and the answer it should get. The fields are kept as C strings so a case table reads
// as one row per request.
struct GuardCase {
  const char* listen_host;  // what the guard is configured with
  const char* method;
  const char* target;
  const char* host;  // "" means 127.0.0.1:<port>
  const char* origin;
  int want_status;
  const char* want_allow_origin;  // "" means no CORS header
};

// Each case runs against a fresh server holding the real API routes and a
// POST probe (no POST route of the API exists yet).
void RunCase(const GuardCase& c) {
  // Every case runs in the same loop, so this label is the only way to tell which row failed.
  SCOPED_TRACE(std::string(c.listen_host) + " " + c.method + " " + c.target + " Host=" + c.host +
               " Origin=" + c.origin);
  testing::TestServer server(c.listen_host);
  Register(server.router(), std::make_shared<store::Store>(100, std::chrono::seconds(30)), {});
  server.router().Handle("POST /probe", [](net::Request& r, net::ResponseWriter& w) {
    WriteJson(r, w, [](json::Writer& out) { out.Bool(true); });
  });
  server.Start();
  net::testing::TestResponse resp = server.Send(c.method, c.target, c.origin, c.host);
  ASSERT_TRUE(resp.ok);
  EXPECT_EQ(resp.status, c.want_status);
  EXPECT_EQ(resp.headers.Get("Access-Control-Allow-Origin"), c.want_allow_origin);
  // Either refusal text is accepted, because a row does not say which check refused it. Both
  // bodies end in one newline.
  if (c.want_status == 403) {
    EXPECT_TRUE(resp.body == std::string(kHostRefused) + "\n" || resp.body == std::string(kOriginRefused) + "\n")
        << resp.body;
  }
}

TEST(OriginGuardTest, HostHeaderMustNameLoopbackOnLoopbackListener) {
  const GuardCase cases[] = {
      {"127.0.0.1", "GET", "/api/health", "", "", 200, ""},
      {"127.0.0.1", "GET", "/api/health", "localhost:3000", "", 200, ""},
      {"127.0.0.1", "GET", "/api/health", "LocalHost", "", 200, ""},
      {"127.0.0.1", "GET", "/api/health", "[::1]:3000", "", 200, ""},
      {"127.0.0.1", "GET", "/api/health", "127.9.8.7:3000", "", 200, ""},
      {"127.0.0.1", "GET", "/api/health", "evil.example:3000", "", 403, ""},
      {"127.0.0.1", "GET", "/api/health", "localhost.evil.example", "", 403, ""},
      {"127.0.0.1", "GET", "/api/health", "127.0.0.1.evil.example", "", 403, ""},
      {"127.0.0.1", "GET", "/api/health", "128.0.0.1", "", 403, ""},
      {"127.0.0.1", "GET", "/api/health", "192.168.1.10:3000", "", 403, ""},
      {"127.0.0.1", "DELETE", "/api/data", "evil.example", "", 403, ""},
      {"localhost", "GET", "/api/health", "evil.example", "", 403, ""},
      {"::1", "GET", "/api/health", "evil.example", "", 403, ""},
      // A listener on every interface is reached under any name: no Host check.
      {"0.0.0.0", "GET", "/api/health", "evil.example", "", 200, ""},
      {"", "GET", "/api/health", "192.168.1.10:3000", "", 200, ""},
  };
  for (const GuardCase& c : cases) RunCase(c);
}

TEST(OriginGuardTest, CorsOnlyForLoopbackOriginsAndWritesRefusedFromOthers) {
  const GuardCase cases[] = {
      // Reads: every origin is served, only loopback origins may read.
      {"127.0.0.1", "GET", "/api/health", "", "", 200, ""},
      {"127.0.0.1", "GET", "/api/health", "", "http://localhost:5173", 200, "http://localhost:5173"},
      {"127.0.0.1", "GET", "/api/health", "", "https://127.0.0.1", 200, "https://127.0.0.1"},
      {"127.0.0.1", "GET", "/api/health", "", "http://127.3.2.1:8080", 200, "http://127.3.2.1:8080"},
      {"127.0.0.1", "GET", "/api/health", "", "http://[::1]:8080", 200, "http://[::1]:8080"},
      {"127.0.0.1", "GET", "/api/health", "", "http://evil.example", 200, ""},
      {"127.0.0.1", "GET", "/api/health", "", "null", 200, ""},
      {"127.0.0.1", "GET", "/api/health", "", "http://LOCALHOST:5173", 200, ""},
      {"127.0.0.1", "GET", "/api/health", "", "http://localhost.evil.example", 200, ""},
      {"127.0.0.1", "GET", "/api/health", "", "http://127.0.0.1.evil.example", 200, ""},
      {"127.0.0.1", "GET", "/api/health", "", "http://localhost:5173/path", 200, ""},
      {"127.0.0.1", "GET", "/api/health", "", "ftp://localhost", 200, ""},
      // State changes: foreign origins are refused.
      {"127.0.0.1", "DELETE", "/api/data", "", "", 200, ""},
      {"127.0.0.1", "DELETE", "/api/data", "", "http://localhost:5173", 200, "http://localhost:5173"},
      {"127.0.0.1", "DELETE", "/api/data", "", "http://evil.example", 403, ""},
      {"127.0.0.1", "DELETE", "/api/data", "", "null", 403, ""},
      {"127.0.0.1", "POST", "/probe", "", "http://evil.example", 403, ""},
      {"127.0.0.1", "POST", "/probe", "", "http://192.168.1.10:3000", 403, ""},
      {"127.0.0.1", "POST", "/probe", "", "http://[::1]", 200, "http://[::1]"},
      // The UI served on a LAN address talks to its own origin.
      {"0.0.0.0", "DELETE", "/api/data", "192.168.1.10:3000", "http://192.168.1.10:3000", 200, ""},
      {"0.0.0.0", "DELETE", "/api/data", "192.168.1.10:3000", "http://192.168.1.11:3000", 403, ""},
      // Preflight: answered for any path under /api/, headers only for loopback origins.
      {"127.0.0.1", "OPTIONS", "/api/no/such/route", "", "http://localhost:5173", 204, "http://localhost:5173"},
      {"127.0.0.1", "OPTIONS", "/api/health", "", "http://evil.example", 204, ""},
  };
  for (const GuardCase& c : cases) RunCase(c);
}

// With a loopback origin, the 204 preflight has an empty body and carries methods, headers and
// Vary: Origin. With a foreign origin, all three Access-Control headers are absent.
TEST(OriginGuardTest, PreflightCarriesMethodsAndHeadersOnlyWithAllowedOrigin) {
  testing::TestServer server;
  Register(server.router(), std::make_shared<store::Store>(100, std::chrono::seconds(30)), {});
  server.Start();

  net::testing::TestResponse ok = server.Send("OPTIONS", "/api/query/nothing", "http://localhost:5173");
  EXPECT_EQ(ok.status, 204);
  EXPECT_EQ(ok.body, "");
  EXPECT_EQ(ok.headers.Get("Access-Control-Allow-Methods"), "GET, POST, DELETE, OPTIONS");
  EXPECT_EQ(ok.headers.Get("Access-Control-Allow-Headers"), "Content-Type");
  EXPECT_TRUE(ok.headers.HasToken("Vary", "Origin"));

  net::testing::TestResponse foreign = server.Send("OPTIONS", "/api/query/nothing", "http://evil.example");
  EXPECT_EQ(foreign.status, 204);
  EXPECT_FALSE(foreign.headers.Has("Access-Control-Allow-Origin"));
  EXPECT_FALSE(foreign.headers.Has("Access-Control-Allow-Methods"));
  EXPECT_FALSE(foreign.headers.Has("Access-Control-Allow-Headers"));
}

}  // namespace
}  // namespace kelvra::api
