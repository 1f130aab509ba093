#include "api/origin_guard.h"

#include <utility>

#include "api/origin_policy.h"
#include "base/strings.h"

namespace kelvra::api {
namespace {

bool IsSafeMethod(std::string_view method) { return method == "GET" || method == "HEAD" || method == "OPTIONS"; }

// The host name of a Host header: port and IPv6 brackets removed.
std::string_view HostName(std::string_view host_header) {
  if (!host_header.empty() && host_header.front() == '[') {
    size_t close = host_header.find(']');
    return close == std::string_view::npos ? host_header : host_header.substr(1, close - 1);
  }
  size_t colon = host_header.rfind(':');
  return colon == std::string_view::npos ? host_header : host_header.substr(0, colon);
}

std::string_view StripBrackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

}  // namespace

net::Handler OriginGuard(net::Handler next, OriginGuardOptions options) {
  // The Host check applies only to a loopback listener, whose configured
  // host is itself a loopback name: checking for loopback names covers it.
  const bool check_host = IsLoopbackHostName(StripBrackets(options.listen_host));
  return [next = std::move(next), check_host](net::Request& r, net::ResponseWriter& w) {
    if (check_host) {
      if (!IsLoopbackHostName(HostName(r.host()))) {
        net::HttpError(w, 403, kHostRefused);
        return;
      }
    }
    if (!IsSafeMethod(r.method())) {
      std::string_view origin = TrimSpace(r.Header("Origin"));
      if (!origin.empty() && !IsLoopbackOrigin(origin) && !IsSameOrigin(origin, r.host())) {
        net::HttpError(w, 403, kOriginRefused);
        return;
      }
    }
    next(r, w);
  };
}

}  // namespace kelvra::api
