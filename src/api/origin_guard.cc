/*
 * Builds two request filters that wrap a Handler. Each returns a new Handler that captures `next`
 * and the listen host. When a check fails, it answers 403 with the refusal text and stops;
 * otherwise it passes the same request and writer to `next`. OriginGuard runs the Host check first
 * and then the Origin check; HostGuard runs only the Host check.
 */
#include "api/origin_guard.h"

#include <utility>

#include "api/origin_policy.h"
#include "base/strings.h"

namespace kelvra::api {
namespace {

bool IsSafeMethod(std::string_view method) { return method == "GET" || method == "HEAD" || method == "OPTIONS"; }

}  // namespace

net::Handler OriginGuard(net::Handler next, OriginGuardOptions options) {
  return [next = std::move(next), listen_host = options.listen_host](net::Request& r, net::ResponseWriter& w) {
    if (!net::HostAllowed(r.host(), listen_host)) {
      net::HttpError(w, 403, kHostRefused);
      return;
    }
    if (!IsSafeMethod(r.method())) {
      std::string_view origin = TrimSpace(r.Header("Origin"));
      // An absent or empty Origin passes. A non-empty one must be a loopback origin or match the
      // request's own Host.
      if (!origin.empty() && !IsLoopbackOrigin(origin) && !IsSameOrigin(origin, r.host())) {
        net::HttpError(w, 403, kOriginRefused);
        return;
      }
    }
    next(r, w);
  };
}

net::Handler HostGuard(net::Handler next, std::string listen_host) {
  return [next = std::move(next), listen_host = std::move(listen_host)](net::Request& r, net::ResponseWriter& w) {
    if (!net::HostAllowed(r.host(), listen_host)) {
      net::HttpError(w, 403, kHostRefused);
      return;
    }
    next(r, w);
  };
}

}  // namespace kelvra::api
