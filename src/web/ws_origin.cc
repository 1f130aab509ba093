#include "web/ws_origin.h"

#include <arpa/inet.h>

#include <string>

#include "base/strings.h"
#include "net/origin.h"

namespace kelvra::web {
namespace {

bool IsIpLiteral(std::string_view host) {
  std::string text(host);
  unsigned char buffer[16];
  return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// Names that no foreign web site can make a browser send for its own page.
bool IsUnspoofableHost(std::string_view host, std::string_view listen_host) {
  if (host.empty()) return false;
  if (EqualFoldAscii(host, "localhost") || IsIpLiteral(host)) return true;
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
