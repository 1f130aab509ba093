#include "web/ws_origin.h"

#include <arpa/inet.h>

#include <string>

#include "api/origin_policy.h"
#include "base/strings.h"

namespace kelvra::web {
namespace {

// The host of a "host[:port]" or "[v6][:port]" authority, brackets removed.
std::string_view AuthorityHost(std::string_view authority) {
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    return close == std::string_view::npos ? std::string_view() : authority.substr(1, close - 1);
  }
  return authority.substr(0, authority.rfind(':'));
}

std::string_view StripBrackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

bool IsIpLiteral(std::string_view host) {
  std::string text(host);
  unsigned char buffer[16];
  return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// Names that no foreign web site can make a browser send for its own page.
bool IsUnspoofableHost(std::string_view host, std::string_view listen_host) {
  if (host.empty()) return false;
  if (EqualFoldAscii(host, "localhost") || IsIpLiteral(host)) return true;
  listen_host = StripBrackets(listen_host);
  return !listen_host.empty() && EqualFoldAscii(host, listen_host);
}

}  // namespace

bool WebSocketOriginAllowed(const net::Request& r, std::string_view listen_host) {
  if (!r.headers().Has("Origin")) return true;
  if (!api::IsSameOrigin(TrimSpace(r.Header("Origin")), r.host())) return false;
  return IsUnspoofableHost(AuthorityHost(r.host()), listen_host);
}

}  // namespace kelvra::web
