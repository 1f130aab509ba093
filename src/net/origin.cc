#include "net/origin.h"

#include <string>
#include <vector>

#include "base/strings.h"

namespace kelvra::net {
namespace {

// One decimal number 0-255 without sign.
bool IsOctet(std::string_view s) {
  if (s.empty() || s.size() > 3) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  return v <= 255;
}

bool IsLoopbackIPv4(std::string_view host) {
  std::vector<std::string> parts = Split(host, '.');
  if (parts.size() != 4 || parts[0] != "127") return false;
  for (const std::string& p : parts) {
    if (!IsOctet(p)) return false;
  }
  return true;
}

// Splits "host[:port]" or "[v6][:port]"; the host keeps its brackets.
// False when the port is not all digits.
bool SplitAuthority(std::string_view authority, std::string_view& host, std::string_view& port) {
  size_t colon = std::string_view::npos;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return false;
      colon = close + 1;
    }
  } else {
    colon = authority.rfind(':');
  }
  host = authority.substr(0, colon);
  port = colon == std::string_view::npos ? std::string_view() : authority.substr(colon + 1);
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool IsLoopbackHostName(std::string_view host) {
  host = StripBrackets(host);
  return EqualFoldAscii(host, "localhost") || host == "::1" || IsLoopbackIPv4(host);
}

bool IsLoopbackOrigin(std::string_view origin) {
  std::string_view rest;
  if (StartsWith(origin, "http://")) {
    rest = origin.substr(7);
  } else if (StartsWith(origin, "https://")) {
    rest = origin.substr(8);
  } else {
    return false;
  }
  std::string_view host, port;
  if (!SplitAuthority(rest, host, port)) return false;
  return host == "localhost" || host == "[::1]" || IsLoopbackIPv4(host);
}

bool IsSameOrigin(std::string_view origin, std::string_view host_header) {
  std::string_view authority;
  if (StartsWith(origin, "http://")) {
    authority = origin.substr(7);
  } else if (StartsWith(origin, "https://")) {
    authority = origin.substr(8);
  } else {
    return false;
  }
  return !host_header.empty() && EqualFoldAscii(authority, host_header);
}

std::string_view HostHeaderName(std::string_view host_header) {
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

bool HostAllowed(std::string_view host_header, std::string_view listen_host) {
  // The configured host of a loopback listener is itself a loopback name:
  // checking for loopback names covers it.
  if (!IsLoopbackHostName(StripBrackets(listen_host))) return true;
  return IsLoopbackHostName(HostHeaderName(host_header));
}

}  // namespace kelvra::net
