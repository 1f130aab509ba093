#pragma once
// Routes requests to handlers by method and path pattern.
//
// A pattern is "[METHOD ]PATH". Without a method it matches every method; a
// "GET" pattern also serves HEAD. PATH segments are literals, "{name}" (one
// non-empty segment), "{name...}" as the last segment (the rest of the path,
// possibly empty) or "{$}" as the last segment (the path ends here, after a
// slash). A PATH ending in "/" is a subtree: it matches every path below it.
//
// The most specific matching pattern wins. Paths are compared segment by
// segment from the left: a literal beats a {name}, which beats the rest-of-path
// of a subtree or {name...}. For equally specific paths, a pattern naming the
// request's method beats a GET pattern serving HEAD, which beats a pattern
// without method.
//
// No pattern matches the path: 404 "404 page not found". Patterns match the
// path only for other methods: 405 "Method Not Allowed" with an "Allow"
// header. A path that is not clean ("/a/../b", "//x") is redirected (301) to
// its clean form; "/x" is redirected to "/x/" when only the subtree matches.
//
// Register every route before serving. A malformed pattern, a missing
// handler, or a pattern that matches exactly the same requests as an earlier
// one is a programmer error: Handle prints "router: <why>" to stderr and
// aborts the process, so the mistake shows at the first start, not in a
// caller that would have to recover from it.

#include <cstddef>
#include <memory>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "net/response_writer.h"

namespace kelvra::net {

struct RouteOptions {
  // Largest request body this route accepts; 0 keeps the server's default.
  size_t body_limit = 0;
};

class Router {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  void Handle(std::string_view pattern, Handler handler, RouteOptions options = {});

  // Dispatches one request to the best route (or answers 404/405/301).
  void ServeHttp(Request& r, ResponseWriter& w) const;

  // A Handler that dispatches through this router, which must outlive it.
  Handler AsHandler() const;

  struct Route;

 private:
  mutable std::shared_mutex mu_;
  std::vector<std::shared_ptr<const Route>> routes_;
};

}  // namespace kelvra::net
