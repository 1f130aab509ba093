/*
 * Drives the "/mcp" routes through a real router with recorded responses. Send issues one
 * synchronous request at a time, except for the event stream, which runs on its own thread until
 * the test marks the client gone. The tests cover the origin rule and the CORS headers, and
 * sessions: issue, trimming, deletion and 404s. They also cover idle expiry and the
 * least-recently-used limit on a clock the test moves, the shapes of POST answers and parse
 * errors, and the keep-alive stream.
 */
#include "mcp/http_transport.h"

#include <gtest/gtest.h>

#include <thread>

#include "json/parse.h"
#include "net/response_recorder.h"

namespace kelvra::mcp {
namespace {

using namespace std::chrono_literals;

constexpr const char* kInitialize = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})";
constexpr const char* kToolsList = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";

class McpHttpTest : public ::testing::Test {
 protected:
  // A 5 ms keep-alive interval keeps the stream test short; every other option keeps its default.
  explicit McpHttpTest(HttpTransportOptions options = {.keepalive_interval = 5ms}) {
    Register(router_, std::make_shared<store::Store>(100, std::chrono::seconds(30)), {}, std::move(options));
  }

  // One request through the router; `headers` as "Name: value" pairs.
  std::unique_ptr<net::ResponseRecorder> Send(const std::string& method, const std::string& body = {},
                                              std::vector<std::pair<std::string, std::string>> headers = {}) {
    net::Request r(method, "/mcp");
    for (const auto& [name, value] : headers) r.headers().Set(name, value);
    r.SetBody(body);
    auto w = std::make_unique<net::ResponseRecorder>();
    // The router runs the handler to completion before returning, so the recorder holds the whole
    // answer.
    router_.ServeHttp(r, *w);
    return w;
  }

  // Returns the issued session id, or an empty string when the header is missing.
  std::string Initialize() {
    auto w = Send("POST", kInitialize);
    EXPECT_EQ(w->code(), 200);
    return std::string(w->headers().Get("Mcp-Session-Id"));
  }

  net::Router router_;
};

TEST_F(McpHttpTest, OriginRule) {
  struct Case {
    const char* origin;
    bool allowed;
  };
  // Matching is exact, so "LOCALHOST" in capitals, the literal "null" origin and a LAN address are
  // all refused.
  const Case cases[] = {{"http://localhost:5173", true},
                        {"http://127.0.0.1", true},
                        {"http://[::1]:3000", true},
                        {"http://LOCALHOST:3000", false},
                        {"null", false},
                        {"https://example.com", false},
                        {"http://192.168.1.20:3000", false}};
  for (const Case& c : cases) {
    for (const char* method : {"POST", "DELETE"}) {
      // The session "x" was never issued, so allowed origins pass the origin check only to get
      // 404. That is why the test asks for "not 403", and it still sees the CORS header, which is
      // set before that 404.
      auto w = Send(method, kToolsList, {{"Origin", c.origin}, {"Mcp-Session-Id", "x"}});
      if (c.allowed) {
        EXPECT_NE(w->code(), 403) << method << " " << c.origin;
        EXPECT_EQ(w->headers().Get("Access-Control-Allow-Origin"), "*");
      } else {
        EXPECT_EQ(w->code(), 403) << method << " " << c.origin;
        EXPECT_EQ(w->body(), "origin not allowed\n");
        EXPECT_FALSE(w->headers().Has("Access-Control-Allow-Origin"));
      }
    }
  }
  // GET is held to the same rule.
  auto get = Send("GET", {}, {{"Origin", "http://example.com"}});
  EXPECT_EQ(get->code(), 403);
  // The preflight answers any origin.
  auto options = Send("OPTIONS", {}, {{"Origin", "https://example.com"}});
  EXPECT_EQ(options->code(), 204);
  EXPECT_EQ(options->headers().Get("Allow"), "GET, POST, DELETE, OPTIONS");
  EXPECT_EQ(options->headers().Get("Access-Control-Allow-Methods"), "GET, POST, DELETE, OPTIONS");
  EXPECT_EQ(options->headers().Get("Access-Control-Allow-Headers"),
            "Content-Type, Mcp-Session-Id, MCP-Protocol-Version, Last-Event-ID");
  EXPECT_EQ(options->headers().Get("Access-Control-Expose-Headers"), "Mcp-Session-Id");
}

TEST_F(McpHttpTest, Sessions) {
  const std::string a = Initialize();
  const std::string b = Initialize();
  // 32 lowercase hex digits, from 16 random bytes.
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);

  EXPECT_EQ(Send("POST", kToolsList, {{"Mcp-Session-Id", a}})->code(), 200);
  EXPECT_EQ(Send("POST", kToolsList, {{"Mcp-Session-Id", " " + b + " "}})->code(), 200);  // trimmed
  EXPECT_EQ(Send("POST", kToolsList)->code(), 200);                                       // sessions are optional
  EXPECT_EQ(Send("POST", kToolsList, {{"Mcp-Session-Id", "   "}})->code(), 200);          // blank is none
  // A non-empty id that was never issued gets 404.
  auto unknown = Send("POST", kToolsList, {{"Mcp-Session-Id", "never-issued"}});
  EXPECT_EQ(unknown->code(), 404);
  EXPECT_EQ(unknown->body(), "404 page not found\n");

  // initialize with a stale id still opens a fresh session.
  auto reinit = Send("POST", kInitialize, {{"Mcp-Session-Id", "never-issued"}});
  // The stale header is ignored for initialize, which still mints a full 32-digit id.
  EXPECT_EQ(reinit->code(), 200);
  EXPECT_EQ(reinit->headers().Get("Mcp-Session-Id").size(), 32u);

  auto missing = Send("DELETE");
  EXPECT_EQ(missing->code(), 400);
  EXPECT_EQ(missing->body(), "missing Mcp-Session-Id header\n");
  // The first DELETE ends a and the second finds nothing, so it gets 404; POST and GET naming a
  // get 404 too, while b is untouched.
  EXPECT_EQ(Send("DELETE", {}, {{"Mcp-Session-Id", a}})->code(), 204);
  EXPECT_EQ(Send("DELETE", {}, {{"Mcp-Session-Id", a}})->code(), 404);
  EXPECT_EQ(Send("POST", kToolsList, {{"Mcp-Session-Id", a}})->code(), 404);
  EXPECT_EQ(Send("GET", {}, {{"Mcp-Session-Id", a}})->code(), 404);
  EXPECT_EQ(Send("POST", kToolsList, {{"Mcp-Session-Id", b}})->code(), 200);
}

struct MovableClock {
  std::shared_ptr<std::chrono::steady_clock::time_point> now_ =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::hours(1000));
};

// Sessions on a clock the test moves (made first, as the first base), at
// most three kept, idle for an hour at most.
class McpSessionLimitsTest : protected MovableClock, public McpHttpTest {
 protected:
  // The lambda holds a copy of the shared pointer rather than the time, so each change the test
  // makes to *now_ moves the session clock.
  McpSessionLimitsTest()
      : McpHttpTest({.keepalive_interval = 5ms,
                     .session_idle_timeout = std::chrono::hours(1),
                     .max_sessions = 3,
                     .now = [clock = now_] { return *clock; }}) {}
  // POST sends a tools/list body; GET and DELETE send none.
  int Status(const std::string& method, const std::string& session) {
    return Send(method, method == "POST" ? kToolsList : "", {{"Mcp-Session-Id", session}})->code();
  }
};

// With a one-hour timeout, a is used at 59 and at 118 minutes, so it lives. b, last used at 0, is
// 118 minutes idle and gone. At 178 minutes a has been idle exactly 60 minutes, and the >= test
// drops it.
TEST_F(McpSessionLimitsTest, IdleSessionsExpire) {
  const std::string a = Initialize();
  const std::string b = Initialize();
  *now_ += 59min;
  EXPECT_EQ(Status("POST", a), 200);  // used: its hour starts again
  *now_ += 59min;
  EXPECT_EQ(Status("POST", a), 200);
  // b was already dropped by the expiry that ran when a was used just before.
  EXPECT_EQ(Status("POST", b), 404);  // idle for 118 minutes
  *now_ += 60min;
  EXPECT_EQ(Status("GET", a), 404);
  EXPECT_EQ(Status("POST", a), 404);
  EXPECT_EQ(Status("DELETE", a), 404);
  EXPECT_EQ(Send("POST", kToolsList)->code(), 200);  // requests without a session are still served
}

// After a is used, the order from newest is a, c, b, so adding d pushes the count to four and
// drops b from the back.
TEST_F(McpSessionLimitsTest, TheLeastRecentlyUsedGoFirst) {
  const std::string a = Initialize();
  const std::string b = Initialize();
  const std::string c = Initialize();
  *now_ += 1s;
  EXPECT_EQ(Status("POST", a), 200);  // b is now the least recently used
  const std::string d = Initialize();
  EXPECT_EQ(Status("POST", b), 404);
  for (const std::string& kept : {a, c, d}) EXPECT_EQ(Status("POST", kept), 200) << kept;
  // Ending a session makes room without pushing another out.
  EXPECT_EQ(Status("DELETE", c), 204);
  // The delete left two sessions, so e brings the count back to three and none is dropped.
  const std::string e = Initialize();
  for (const std::string& kept : {a, d, e}) EXPECT_EQ(Status("POST", kept), 200) << kept;
  // A flood of initializes keeps only the newest three.
  std::vector<std::string> flood;
  for (int i = 0; i < 50; ++i) flood.push_back(Initialize());
  // Only indexes 47, 48 and 49 satisfy i + 3 >= 50; a, d and e were pushed out by the flood as
  // well.
  for (size_t i = 0; i < flood.size(); ++i) EXPECT_EQ(Status("POST", flood[i]), i + 3 >= flood.size() ? 200 : 404) << i;
}

TEST_F(McpHttpTest, PostAnswers) {
  auto list = Send("POST", kToolsList);
  EXPECT_EQ(list->headers().Get("Content-Type"), "application/json");
  json::Value v = *json::ParseJson(list->body());
  // Ten tools, because no cloud-export controller was registered.
  EXPECT_EQ(v.Get("result")->Get("tools")->AsArray().size(), 10u);
  EXPECT_EQ(list->body().back(), '\n');
  // Only an answered initialize sets the session header.
  EXPECT_FALSE(list->headers().Has("Mcp-Session-Id"));

  const std::string parse_error =
      "{\"id\":null,\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32700,\"message\":\"Parse error\"}}\n";
  // A batch array, an empty body, an unclosed object and a numeric method all end in the same
  // parse error with a null id, answered with 200.
  for (const char* bad : {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", "", "{", R"({"id":1,"method":3})"}) {
    auto w = Send("POST", bad);
    EXPECT_EQ(w->code(), 200) << bad;
    EXPECT_EQ(w->body(), parse_error) << bad;
    EXPECT_EQ(w->headers().Get("Content-Type"), "application/json");
  }
  // One byte over the POST limit.
  auto too_large = Send("POST", std::string(kMaxMessageBytes + 1, ' '));
  EXPECT_EQ(too_large->body(), parse_error);

  for (const char* note : {R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                           R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})"}) {
    auto w = Send("POST", note);
    // Notifications get 202 and an empty body, with no JSON at all.
    EXPECT_EQ(w->code(), 202) << note;
    EXPECT_EQ(w->body(), "");
  }
  auto ping = Send("POST", R"({"jsonrpc":"2.0","id":"x","method":"ping"})");
  EXPECT_EQ(ping->body(), "{\"id\":\"x\",\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

TEST_F(McpHttpTest, EventStreamKeepsAliveUntilTheClientGoes) {
  net::Request r("GET", "/mcp");
  net::ResponseRecorder w;
  // ServeHttp blocks in the keep-alive loop, so it runs on its own thread while the test polls the
  // recorder.
  std::thread stream([&] { router_.ServeHttp(r, w); });
  // Each keep-alive comes after a wait for the client; 5 ms here.
  while (w.body().find(": keepalive\n\n") == std::string::npos) std::this_thread::sleep_for(1ms);
  // Makes the handler's next WaitClientGone return true, which ends the loop so the thread can be
  // joined.
  w.SetClientGone();
  stream.join();
  // rfind at position 0 checks that the body starts with the connected comment followed by at
  // least one keep-alive.
  EXPECT_EQ(w.body().rfind(": connected\n\n: keepalive\n\n", 0), 0u);
  EXPECT_EQ(w.code(), 200);
  EXPECT_EQ(w.headers().Get("Content-Type"), "text/event-stream");
  EXPECT_EQ(w.headers().Get("Cache-Control"), "no-cache");
  EXPECT_EQ(w.headers().Get("X-Accel-Buffering"), "no");
  EXPECT_EQ(w.headers().Get("Access-Control-Allow-Origin"), "*");
}

}  // namespace
}  // namespace kelvra::mcp
