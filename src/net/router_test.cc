/*
 * Exercises Router only through its public calls: each test registers patterns with Handle, builds
 * a Request from a method and raw target, dispatches it with ServeHttp into a ResponseRecorder and
 * checks status, body and headers. Handlers made by Named echo their own name plus any captured
 * path values, so one body shows both which route won and what it captured. The death test checks
 * that malformed, handler-less and conflicting registrations abort with a "router:" message.
 */
#include "net/router.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "net/response_recorder.h"

namespace kelvra::net {
namespace {

// A handler that answers with its own name and the path values it was given.
Handler Named(std::string name) {
  // The name is captured by value, so the handler outlives the call to Named. Only non-empty
  // values are appended, so a route without wildcards answers its bare name, as "traces" does.
  return [name](Request& r, ResponseWriter& w) {
    std::string body = name;
    for (const char* key : {"traceId", "path", "x", "y"}) {
      std::string value = r.PathValue(key);
      if (!value.empty()) body += " " + std::string(key) + "=" + value;
    }
    w.Write(body);
  };
}

// The target goes through Request's own parsing, so query strings and percent escapes in the test
// rows are handled as a served request's would be.
std::unique_ptr<ResponseRecorder> Serve(const Router& router, std::string method, std::string target) {
  Request r(std::move(method), std::move(target));
  auto w = std::make_unique<ResponseRecorder>();
  router.ServeHttp(r, *w);
  return w;
}

TEST(RouterTest, MostSpecificPatternWins) {
  Router router;
  router.Handle("GET /", Named("ui"));
  // This OPTIONS subtree catches every OPTIONS request below /api/, even for unknown paths, while
  // other methods on unknown /api paths fall through to the "GET /" subtree.
  router.Handle("OPTIONS /api/", Named("cors"));
  router.Handle("GET /api/health", Named("health"));
  router.Handle("GET /api/query/traces", Named("traces"));
  router.Handle("GET /api/query/traces/filter-values", Named("filter-values"));
  router.Handle("GET /api/query/traces/{traceId}", Named("trace"));
  router.Handle("GET /files/{path...}", Named("files"));
  // "{$}" matches only "/exact/" itself, so "/exact/more" is left to the catch-all "GET /".
  router.Handle("GET /exact/{$}", Named("exact"));
  router.Handle("/m/thing", Named("any-thing"));
  // Same path as the method-less pattern above: GET and HEAD pick this one, every other method the
  // method-less one.
  router.Handle("GET /m/thing", Named("get-thing"));
  router.Handle("GET /a/{x}/c", Named("a-x-c"));
  // "/a/b/c" matches both of the last two patterns; at segment two "b" is literal here but a
  // wildcard in "/a/{x}/c", so this one wins although the other has a literal third segment.
  router.Handle("GET /a/b/{y}", Named("a-b-y"));

  struct Case {
    const char* method;
    const char* target;
    const char* want;
  } cases[] = {
      {"GET", "/api/query/traces/filter-values", "filter-values"},
      {"GET", "/api/query/traces/abc123?eventLimit=5", "trace traceId=abc123"},
      {"GET", "/api/query/traces/a%2Fb", "trace traceId=a/b"},
      {"GET", "/api/query/traces", "traces"},
      {"GET", "/api/query/traces/", "ui"},  // {traceId} needs a non-empty segment
      {"GET", "/", "ui"},
      {"GET", "/some/client/route", "ui"},
      {"GET", "/api", "ui"},  // the GET subtree claims it, so no redirect to /api/
      {"HEAD", "/api/health", "health"},
      {"OPTIONS", "/api/health", "cors"},
      {"OPTIONS", "/api/no/such/route", "cors"},
      {"GET", "/files/a/b%20c.txt", "files path=a/b c.txt"},
      {"GET", "/files/", "files"},
      {"GET", "/exact/", "exact"},
      {"GET", "/exact/more", "ui"},
      {"GET", "/m/thing", "get-thing"},
      {"HEAD", "/m/thing", "get-thing"},
      {"POST", "/m/thing", "any-thing"},
      {"GET", "/a/b/c", "a-b-y y=c"},  // the literal in the earlier segment decides
      {"GET", "/a/z/c", "a-x-c x=z"},
  };
  // Every row must answer 200; method and target are streamed into failure messages to identify
  // the row.
  for (const auto& c : cases) {
    auto w = Serve(router, c.method, c.target);
    EXPECT_EQ(w->code(), 200) << c.method << " " << c.target;
    EXPECT_EQ(w->body(), c.want) << c.method << " " << c.target;
  }
}

TEST(RouterTest, NotFoundAndMethodNotAllowed) {
  Router router;
  router.Handle("GET /api/health", Named("health"));
  router.Handle("GET /mcp", Named("stream"));
  router.Handle("POST /mcp", Named("post"));

  auto not_found = Serve(router, "GET", "/nope");
  EXPECT_EQ(not_found->code(), 404);
  EXPECT_EQ(not_found->body(), "404 page not found\n");
  EXPECT_EQ(not_found->headers().Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(not_found->headers().Get("X-Content-Type-Options"), "nosniff");

  auto post_health = Serve(router, "POST", "/api/health");
  EXPECT_EQ(post_health->code(), 405);
  EXPECT_EQ(post_health->body(), "Method Not Allowed\n");
  // HEAD is listed because a GET pattern also serves HEAD.
  EXPECT_EQ(post_health->headers().Get("Allow"), "GET, HEAD");
  EXPECT_EQ(post_health->headers().Get("Content-Type"), "text/plain; charset=utf-8");

  auto delete_mcp = Serve(router, "DELETE", "/mcp");
  EXPECT_EQ(delete_mcp->code(), 405);
  // Allow gathers the methods of every pattern whose path matches: GET and HEAD from "GET /mcp",
  // POST from "POST /mcp".
  EXPECT_EQ(delete_mcp->headers().Get("Allow"), "GET, HEAD, POST");
}

TEST(RouterTest, RedirectsToSubtreeAndCleanPath) {
  Router router;
  router.Handle("/x/", Named("x"));
  router.Handle("OPTIONS /api/", Named("cors"));
  router.Handle("GET /api/health", Named("health"));

  struct Case {
    const char* method;
    const char* target;
    const char* location;
  } cases[] = {
      {"GET", "/x?q=1&r=2", "/x/?q=1&r=2"},
      {"POST", "/x", "/x/"},
      {"OPTIONS", "/api", "/api/"},
      {"GET", "/api/../api/health", "/api/health"},
      {"GET", "//api/health?a=b", "/api/health?a=b"},
      {"GET", "/api/./health", "/api/health"},
  };
  // Each row must redirect with 301, and the query string is carried over unchanged, as
  // "/x?q=1&r=2" becoming "/x/?q=1&r=2" shows.
  for (const auto& c : cases) {
    auto w = Serve(router, c.method, c.target);
    EXPECT_EQ(w->code(), 301) << c.target;
    EXPECT_EQ(w->headers().Get("Location"), c.location) << c.target;
  }
  // GET /api has no GET route below it: nothing to redirect to.
  EXPECT_EQ(Serve(router, "GET", "/api")->code(), 404);
}

TEST(RouterTest, RouteBodyLimitReachesTheRequest) {
  Router router;
  size_t seen = 0;
  // RouteOptions{16} gives this route a 16-byte body limit; the handler records the limit the
  // request carries.
  router.Handle(
      "POST /small", [&](Request& r, ResponseWriter&) { seen = r.body_limit(); }, RouteOptions{16});
  router.Handle("POST /default", [&](Request& r, ResponseWriter&) { seen = r.body_limit(); });

  Request small("POST", "/small");
  // 17 bytes, one more than the route allows.
  small.SetBody(std::string(17, 'x'));
  ResponseRecorder w;
  router.ServeHttp(small, w);
  EXPECT_EQ(seen, 16u);
  // The handler never reads the body itself, yet reading it afterwards reports kTooLarge.
  EXPECT_EQ(small.Body().status().code(), StatusCode::kTooLarge);

  Request other("POST", "/default");
  router.ServeHttp(other, w);
  // No options means body_limit 0, which keeps the server default.
  EXPECT_EQ(seen, kDefaultMaxBodyBytes);
}

TEST(RouterDeathTest, BadAndDuplicatePatternsAbortWithTheReason) {
  // The "threadsafe" style re-executes the test binary for each death check instead of forking the
  // running process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Router router;
  router.Handle("GET /a/{x}", Named("a"));
  // Same path with another method set matches different requests, so no conflict.
  router.Handle("/a/{x}", Named("any"));  // another method set: allowed
  EXPECT_DEATH(router.Handle("GET /a/{x}", Named("again")), "router: pattern .* conflicts with pattern");
  // Renaming the wildcard still matches exactly the same requests, and the message names both
  // patterns.
  EXPECT_DEATH(router.Handle("GET /a/{other}", Named("renamed")),
               "router: pattern .*other.* conflicts with pattern .*GET /a/.x.");

  // In order: empty, a method without path, a path without leading "/", an unclosed brace,
  // "{x...}" not last, "{$}" not last, a repeated name, a wildcard inside a segment, a name
  // starting with a digit.
  for (const char* bad : {"", "GET", "GET a", "/a/{x", "/{x...}/b", "/a/{$}/b", "/{x}/{x}", "/a{x}", "/{1x}"}) {
    EXPECT_DEATH(router.Handle(bad, Named("bad")), "router: parsing pattern") << bad;
  }
  // A null handler aborts with the pattern quoted in the message.
  EXPECT_DEATH(router.Handle("/ok", nullptr), "router: route .*/ok.*: nil handler");
}

}  // namespace
}  // namespace kelvra::net
