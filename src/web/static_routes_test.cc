/*
 * Drives the static routes through a new router for each request and checks the page shell, asset
 * serving and byte-range answers against the embedded files themselves. Get registers the routes
 * on a fresh net::Router, copies the given headers onto a GET request and returns the recorded
 * status, body and headers. The range cases compare against substrings of the embedded main.js, so
 * they hold for any content longer than 100 bytes.
 */
#include "web/static_routes.h"

#include <gtest/gtest.h>

#include <map>

#include "net/response_recorder.h"
#include "web/embedded_assets.h"

namespace kelvra::web {
namespace {

// Status, body and headers captured from one recorded response.
struct Answer {
  int status;
  std::string body;
  net::Headers headers;
};

// A new router per call keeps cases independent; every header in the map is set on the request
// before routing, so a case may send Range and If-Range together.
Answer Get(const std::string& target, const std::map<std::string, std::string>& headers = {}) {
  net::Router router;
  RegisterStaticRoutes(router);
  net::Request request("GET", target);
  for (const auto& [name, value] : headers) request.headers().Set(name, value);
  net::ResponseRecorder recorder;
  router.ServeHttp(request, recorder);
  return {recorder.code(), recorder.body(), recorder.headers()};
}

// A client-side path such as "/traces/abc" and one with a query string both lie outside /assets/,
// so each gets index.html.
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
  // The query string does not reach the asset lookup: the body must equal static/assets/main.js.
  Answer js = Get("/assets/main.js?v=0.0.8");
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.body, FindEmbeddedAsset("static/assets/main.js")->content());
  EXPECT_EQ(js.headers.Get("Cache-Control"), "max-age=0, must-revalidate");
  EXPECT_EQ(js.headers.Get("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(Get("/assets/main.css").headers.Get("Content-Type"), "text/css; charset=utf-8");

  Answer missing = Get("/assets/nope.js");
  EXPECT_EQ(missing.status, 404);
  // The error body ends in a line break that the error helper adds to the given text.
  EXPECT_EQ(missing.body, "404 page not found\n");
}

TEST(StaticRoutesTest, AssetByteRanges) {
  const std::string js(FindEmbeddedAsset("static/assets/main.js")->content());
  const size_t size = js.size();
  // Every fixed offset below lies well inside a file of this size, so each case stays satisfiable
  // or unsatisfiable as intended.
  ASSERT_GT(size, 100u);
  // Every Content-Range ends in "/" and the full file size, whatever part is sent.
  const std::string total = "/" + std::to_string(size);
  // A marker that no expected part equals, meaning the whole file.
  const std::string whole = "(whole)";
  struct Case {
    std::map<std::string, std::string> headers;
    int status;
    std::string content_range;  // "" when absent
    std::string body;           // `whole` for the whole file
  };
  // "BYTES=" passes because the unit is compared ignoring case; "bytes=-0" is a zero suffix, which
  // is skipped and leaves nothing satisfiable; "bytes=" has no spec at all and is refused the same
  // way.
  const Case cases[] = {
      {{{"Range", "bytes=0-9"}}, 206, "bytes 0-9" + total, js.substr(0, 10)},
      {{{"Range", "bytes=10-"}}, 206, "bytes 10-" + std::to_string(size - 1) + total, js.substr(10)},
      {{{"Range", "bytes=-5"}},
       206,
       "bytes " + std::to_string(size - 5) + "-" + std::to_string(size - 1) + total,
       js.substr(size - 5)},
      // An end past the file is cut to the file; so is a suffix longer than the file.
      {{{"Range", "bytes=5-99999999999999999999999"}},
       206,
       "bytes 5-" + std::to_string(size - 1) + total,
       js.substr(5)},
      {{{"Range", "bytes=-" + std::to_string(size + 7)}}, 206, "bytes 0-" + std::to_string(size - 1) + total, js},
      // Only the range that overlaps the file counts.
      {{{"Range", "BYTES=0-1, " + std::to_string(size) + "-"}}, 206, "bytes 0-1" + total, js.substr(0, 2)},
      {{{"Range", "bytes=" + std::to_string(size) + "-"}}, 416, "bytes */" + std::to_string(size), ""},
      {{{"Range", "bytes=-0"}}, 416, "bytes */" + std::to_string(size), ""},
      {{{"Range", "bytes=9-5"}}, 416, "bytes */" + std::to_string(size), ""},
      {{{"Range", "bytes=x-1"}}, 416, "bytes */" + std::to_string(size), ""},
      {{{"Range", "bytes="}}, 416, "bytes */" + std::to_string(size), ""},
      // Several ranges, another unit, or an If-Range (the assets have no validator): the whole file.
      {{{"Range", "bytes=0-1,5-6"}}, 200, "", whole},
      {{{"Range", "items=0-9"}}, 200, "", whole},
      {{{"Range", "bytes=0-9"}, {"If-Range", "\"abc\""}}, 200, "", whole},
      {{}, 200, "", whole},
  };
  for (const Case& c : cases) {
    // Labels failures by the first header value in map order, where "If-Range" sorts before
    // "Range".
    const std::string label = c.headers.empty() ? "no Range" : c.headers.begin()->second;
    Answer a = Get("/assets/main.js", c.headers);
    EXPECT_EQ(a.status, c.status) << label;
    // Accept-Ranges is set before the Range header is read, so it appears on 416 answers too.
    EXPECT_EQ(a.headers.Get("Accept-Ranges"), "bytes") << label;
    EXPECT_EQ(a.headers.Get("Content-Range"), c.content_range) << label;
    // A 416 answer returns before Content-Type is set, so only status and Content-Range are
    // checked for it.
    if (c.status == 416) continue;
    EXPECT_EQ(a.headers.Get("Content-Type"), "text/javascript; charset=utf-8") << label;
    EXPECT_TRUE(a.body == (c.body == whole ? js : c.body)) << label;  // not printed: the file is large
  }
}

}  // namespace
}  // namespace kelvra::web
