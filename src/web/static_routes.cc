#include "web/static_routes.h"

#include <string>
#include <string_view>

#include "base/strings.h"
#include "web/embedded_assets.h"

namespace kelvra::web {
namespace {

std::string_view ContentTypeFor(std::string_view path) {
  struct Entry {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr Entry kTypes[] = {
      {".js", "text/javascript; charset=utf-8"},  {".css", "text/css; charset=utf-8"},
      {".map", "application/json"},               {".svg", "image/svg+xml"},
      {".html", "text/html; charset=utf-8"},      {".json", "application/json"},
      {".png", "image/png"},                      {".woff2", "font/woff2"},
  };
  for (const auto& e : kTypes)
    if (EndsWith(path, e.extension)) return e.type;
  return "application/octet-stream";
}

void ServeAsset(net::Request& r, net::ResponseWriter& w) {
  w.header().Set("Cache-Control", "max-age=0, must-revalidate");
  const EmbeddedFile* file = FindEmbeddedAsset("static" + r.path());
  if (file == nullptr) {
    net::HttpError(w, 404, "404 page not found");
    return;
  }
  w.header().Set("Content-Type", std::string(ContentTypeFor(file->path)));
  w.Write(file->content());
}

void ServePageShell(net::Request& r, net::ResponseWriter& w) {
  const EmbeddedFile* shell = FindEmbeddedAsset("static/index.html");
  if (shell == nullptr) {
    net::HttpError(w, 404, "404 page not found");
    return;
  }
  w.header().Set("Content-Security-Policy", "frame-ancestors 'none'");
  w.header().Set("X-Frame-Options", "DENY");
  w.header().Set("Content-Type", "text/html; charset=utf-8");
  w.WriteHeader(200);
  w.Write(shell->content());
}

}  // namespace

void RegisterStaticRoutes(net::Router& router) {
  router.Handle("GET /", [](net::Request& r, net::ResponseWriter& w) {
    if (StartsWith(r.path(), "/assets/")) {
      ServeAsset(r, w);
    } else {
      ServePageShell(r, w);
    }
  });
}

}  // namespace kelvra::web
