#include "web/ws_origin.h"

#include "base/strings.h"
#include "net/origin.h"

namespace kelvra::web {
namespace {

// Names that no foreign web site can make a browser send for its own page.
bool IsUnspoofableHost(std::string_view host, std::string_view listen_host) {
  if (host.empty()) return false;
  if (EqualFoldAscii(host, "localhost") || net::IsIpLiteral(host)) return true;
  listen_host = net::StripBrackets(listen_host);
  return !listen_host.empty() && EqualFoldAscii(host, listen_host);
}

}  // namespace

bool WebSocketOriginAllowed(const net::Request& r, std::string_view listen_host) {
  if (!r.headers().Has("Origin")) return true;
  if (!net::IsSameOrigin(TrimSpace(r.Header("Origin")), r.host())) return false;
  return IsUnspoofableHost(net::HostHeaderName(r.host()), listen_host);
}

}  // namespace kelvra::web
