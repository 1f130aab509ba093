#include "web/static_routes.h"

#include <algorithm>
#include <cstdint>
#include <limits>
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
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".html", "text/html; charset=utf-8"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".woff2", "font/woff2"},
  };
  for (const auto& e : kTypes)
    if (EndsWith(path, e.extension)) return e.type;
  return "application/octet-stream";
}

// A byte range of a file, both ends included.
struct ByteRange {
  uint64_t first = 0;
  uint64_t last = 0;
};

enum class RangeAnswer { kWholeFile, kPart, kUnsatisfiable };

// Digits only; a number too large for 64 bits reads as the largest one.
bool ReadRangeNumber(std::string_view text, uint64_t& out) {
  if (text.empty()) return false;
  out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    out = out > (std::numeric_limits<uint64_t>::max() - digit) / 10 ? std::numeric_limits<uint64_t>::max()
                                                                    : out * 10 + digit;
  }
  return true;
}

// What to send for a "Range" header on a file of `size` bytes. A header of
// another unit is ignored. A malformed byte-range set, or one of which no
// range overlaps the file, is unsatisfiable. Several satisfiable ranges get
// the whole file: HTTP allows it, and no browser asks for them.
RangeAnswer ReadRangeHeader(std::string_view header, uint64_t size, ByteRange& part) {
  header = TrimSpace(header);
  constexpr std::string_view kUnit = "bytes=";
  if (header.size() < kUnit.size() || !EqualFoldAscii(header.substr(0, kUnit.size()), kUnit)) {
    return RangeAnswer::kWholeFile;
  }
  size_t specs = 0;
  size_t satisfiable = 0;
  for (const std::string& element : Split(header.substr(kUnit.size()), ',')) {
    const std::string_view spec = TrimSpace(element);
    if (spec.empty()) continue;  // empty list elements are allowed
    ++specs;
    const size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return RangeAnswer::kUnsatisfiable;
    const std::string_view first_text = spec.substr(0, dash);
    const std::string_view last_text = spec.substr(dash + 1);
    ByteRange range;
    if (first_text.empty()) {  // "-N": the last N bytes
      uint64_t suffix = 0;
      if (!ReadRangeNumber(last_text, suffix)) return RangeAnswer::kUnsatisfiable;
      if (suffix == 0 || size == 0) continue;
      range = {size - std::min(suffix, size), size - 1};
    } else {
      uint64_t first = 0;
      uint64_t last = std::numeric_limits<uint64_t>::max();
      if (!ReadRangeNumber(first_text, first)) return RangeAnswer::kUnsatisfiable;
      if (!last_text.empty() && (!ReadRangeNumber(last_text, last) || last < first)) {
        return RangeAnswer::kUnsatisfiable;
      }
      if (first >= size) continue;
      range = {first, std::min(last, size - 1)};
    }
    if (++satisfiable == 1) part = range;
  }
  if (specs == 0 || satisfiable == 0) return RangeAnswer::kUnsatisfiable;
  return satisfiable == 1 ? RangeAnswer::kPart : RangeAnswer::kWholeFile;
}

void ServeAsset(net::Request& r, net::ResponseWriter& w) {
  w.header().Set("Cache-Control", "max-age=0, must-revalidate");
  const EmbeddedFile* file = FindEmbeddedAsset("static" + r.path());
  if (file == nullptr) {
    net::HttpError(w, 404, "404 page not found");
    return;
  }
  const std::string_view content = file->content();
  w.header().Set("Accept-Ranges", "bytes");
  ByteRange part;
  // The assets carry no validator, so an "If-Range" can never match: the
  // client gets the whole file.
  const RangeAnswer answer = r.headers().Has("Range") && !r.headers().Has("If-Range")
                                 ? ReadRangeHeader(r.Header("Range"), content.size(), part)
                                 : RangeAnswer::kWholeFile;
  if (answer == RangeAnswer::kUnsatisfiable) {
    w.header().Set("Content-Range", StrFormat("bytes */%zu", content.size()));
    net::HttpError(w, 416, "416 requested range not satisfiable");
    return;
  }
  w.header().Set("Content-Type", std::string(ContentTypeFor(file->path)));
  if (answer == RangeAnswer::kPart) {
    w.header().Set("Content-Range", StrFormat("bytes %llu-%llu/%zu", static_cast<unsigned long long>(part.first),
                                              static_cast<unsigned long long>(part.last), content.size()));
    w.WriteHeader(206);
    w.Write(content.substr(part.first, part.last - part.first + 1));
    return;
  }
  w.Write(content);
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
