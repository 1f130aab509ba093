#include "web/static_routes.h"

#include <gtest/gtest.h>

#include "net/response_recorder.h"
#include "web/embedded_assets.h"

namespace kelvra::web {
namespace {

struct Answer {
  int status;
  std::string body;
  net::Headers headers;
};

Answer Get(const std::string& target) {
  net::Router router;
  RegisterStaticRoutes(router);
  net::Request request("GET", target);
  net::ResponseRecorder recorder;
  router.ServeHTTP(request, recorder);
  return {recorder.code(), recorder.body(), recorder.headers()};
}

TEST(StaticRoutesTest, EveryNonAssetPathGetsThePageShellWithAntiFramingHeaders) {
  for (const char* path : {"/", "/index.html", "/traces/abc", "/metrics?x=1"}) {
    Answer a = Get(path);
    EXPECT_EQ(a.status, 200) << path;
    EXPECT_EQ(a.body, FindEmbeddedAsset("static/index.html")->content()) << path;
    EXPECT_EQ(a.headers.Get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(a.headers.Get("Content-Security-Policy"), "frame-ancestors 'none'");
    EXPECT_EQ(a.headers.Get("X-Frame-Options"), "DENY");
  }
}

TEST(StaticRoutesTest, AssetsAreServedWithRevalidationAndMissingOnesAre404) {
  Answer js = Get("/assets/main.js?v=0.0.8");
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.body, FindEmbeddedAsset("static/assets/main.js")->content());
  EXPECT_EQ(js.headers.Get("Cache-Control"), "max-age=0, must-revalidate");
  EXPECT_EQ(js.headers.Get("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(Get("/assets/main.css").headers.Get("Content-Type"), "text/css; charset=utf-8");

  Answer missing = Get("/assets/nope.js");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");
}

}  // namespace
}  // namespace kelvra::web
