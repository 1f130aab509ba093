/*
 * Tests the embedded asset table through its two entry points, lookup by exact path and the sorted
 * listing. They check the page's content, the version tag shared by both bundle links, and that
 * every listed file is found again at its own address.
 */
#include "web/embedded_assets.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvra::web {
namespace {

TEST(EmbeddedAssetsTest, HoldsThePageAndTheVersionedBundle) {
  const EmbeddedFile* page = FindEmbeddedAsset("static/index.html");
  ASSERT_NE(page, nullptr);
  const std::string html(page->content());
  EXPECT_NE(html.find("<title>Ondrel — Telemetry Explorer</title>"), std::string::npos);
  // The bundle's links carry the application's version, the same on both,
  // so a new build is never served from an old cache.
  const std::string js_link = "/assets/main.js?v=";
  const size_t js = html.find(js_link);
  ASSERT_NE(js, std::string::npos);
  // The version runs from just after "?v=" to the next double quote. For example, main.js?v=abc"
  // gives "abc".
  const size_t version_start = js + js_link.size();
  const std::string version = html.substr(version_start, html.find('"', version_start) - version_start);
  EXPECT_FALSE(version.empty());
  // The stylesheet link must carry the same version, followed by the closing quote.
  EXPECT_NE(html.find("/assets/main.css?v=" + version + "\""), std::string::npos);
  EXPECT_NE(html.find("JS Error:"), std::string::npos);

  for (const char* path : {"static/assets/main.js", "static/assets/main.js.map", "static/assets/main.css",
                           "static/assets/main.css.map", "static/assets/ondrel-icon.svg"}) {
    const EmbeddedFile* file = FindEmbeddedAsset(path);
    ASSERT_NE(file, nullptr) << path;
    EXPECT_GT(file->size, 0u) << path;
    EXPECT_EQ(file->path, path);
  }
}

TEST(EmbeddedAssetsTest, LooksUpExactPathsOnly) {
  // Only full stored paths match: a path without the "static/" prefix, a bare directory, a query
  // suffix and the empty path all give nullptr.
  EXPECT_EQ(FindEmbeddedAsset("index.html"), nullptr);
  EXPECT_EQ(FindEmbeddedAsset("static/"), nullptr);
  EXPECT_EQ(FindEmbeddedAsset("static/assets/main.js?v=1"), nullptr);
  EXPECT_EQ(FindEmbeddedAsset(""), nullptr);
}

TEST(EmbeddedAssetsTest, ListIsSortedAndMatchesLookup) {
  auto files = EmbeddedAssets();
  ASSERT_GE(files.size(), 6u);
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i > 0) {
      // Strictly increasing order also rules out duplicate paths.
      EXPECT_LT(files[i - 1].path, files[i].path);
    }
    // Lookup must return the address of the same table entry, not a copy.
    EXPECT_EQ(FindEmbeddedAsset(files[i].path), &files[i]);
    // Bytes survive the trip through the generated literal, NUL included.
    EXPECT_EQ(files[i].content().size(), files[i].size);
  }
}

}  // namespace
}  // namespace kelvra::web
