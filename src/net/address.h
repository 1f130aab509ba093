#pragma once
// Network address texts of the form host:port, with an IPv6 host written in
// brackets ("[::1]:3000").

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

}  // namespace kelvra::net
