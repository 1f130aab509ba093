#pragma once
// Network address texts of the form host:port, with an IPv6 host written in
// brackets ("[::1]:3000").

#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"

namespace kelvra::net {

// host + ":" + port, bracketing a host that contains ":".
std::string JoinHostPort(std::string_view host, std::string_view port);

struct HostPort {
  std::string host;  // without brackets
  std::string port;
};
// Splits "host:port" or "[host]:port". Errors name the problem and quote the
// address ("address 127.0.0.1: missing port in address").
StatusOr<HostPort> SplitHostPort(std::string_view address);

// A listener's "host:port": the host as written (empty for every interface)
// and the port as a number (0 picks a free one). Errors read like
// "address 127.0.0.1:x: invalid port".
struct ListenAddress {
  std::string host;
  std::string port_text;
  uint16_t port = 0;
};
StatusOr<ListenAddress> ParseListenAddress(std::string_view address);

// The numeric IP address to bind for `host`: an IP literal as it is, a name
// looked up (IPv4 preferred, as "localhost" usually means 127.0.0.1). Blocks
// for the lookup. Errors read like "lookup nosuch.example: host not found".
StatusOr<std::string> ResolveHostAddress(const std::string& host, const std::string& port_text);

}  // namespace kelvra::net
