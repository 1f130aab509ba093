#include "net/address.h"

namespace kelvra::net {
namespace {

Status AddressError(std::string_view address, const char* why) {
  return Status::Error("address " + std::string(address) + ": " + why);
}

}  // namespace

std::string JoinHostPort(std::string_view host, std::string_view port) {
  if (host.find(':') != std::string_view::npos) return "[" + std::string(host) + "]:" + std::string(port);
  return std::string(host) + ":" + std::string(port);
}

StatusOr<HostPort> SplitHostPort(std::string_view address) {
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return AddressError(address, "missing port in address");
  std::string_view host = address.substr(0, colon);
  std::string_view port = address.substr(colon + 1);
  if (!host.empty() && host.front() == '[') {
    if (host.back() != ']') return AddressError(address, "missing ']' in address");
    host = host.substr(1, host.size() - 2);
    if (host.find_first_of("[]") != std::string_view::npos) return AddressError(address, "unexpected '[' in address");
  } else {
    if (host.find(':') != std::string_view::npos) return AddressError(address, "too many colons in address");
    if (host.find_first_of("[]") != std::string_view::npos) return AddressError(address, "unexpected ']' in address");
  }
  return HostPort{std::string(host), std::string(port)};
}

}  // namespace kelvra::net
