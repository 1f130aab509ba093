#include "api/origin_policy.h"

#include "base/strings.h"

namespace kelvra::api {

void SetCorsHeaders(const net::Request& r, net::ResponseWriter& w) {
  if (!w.header().HasToken("Vary", "Origin")) w.header().Add("Vary", "Origin");
  std::string_view origin = r.Header("Origin");
  // Never "*": any web site the developer visits could then read local telemetry.
  if (IsLoopbackOrigin(origin)) {
    w.header().Set("Access-Control-Allow-Origin", origin);
  } else {
    w.header().Del("Access-Control-Allow-Origin");
  }
}

}  // namespace kelvra::api
