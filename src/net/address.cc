/*
 * Parses and builds host:port address texts and turns a listen host into a numeric IP to bind.
 * SplitHostPort cuts at the last colon and strips the brackets of an IPv6 host; ParseListenAddress
 * runs it and then checks the port as a number from 0 to 65535; JoinHostPort joins the parts
 * again, bracketing a host that contains a colon. ResolveHostAddress returns an IP literal in
 * Asio's text form and otherwise does a blocking lookup through an Asio resolver, taking the first
 * IPv4 result if any and else the first result.
 */
#include "net/address.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <charconv>

namespace kelvra::net {
namespace {

std::string LowerFirst(std::string s) {
  // Only the first ASCII letter is lowered, so a system message reads well after "lookup host: ".
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

Status AddressError(std::string_view address, const char* why) {
  return Status::InvalidArgument("address " + std::string(address) + ": " + why);
}

}  // namespace

std::string JoinHostPort(std::string_view host, std::string_view port) {
  // "::1" and "3000" give "[::1]:3000"; "localhost" and "80" give "localhost:80".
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
    // Drops the outer brackets: "[::1]" becomes "::1". Brackets left inside, as in "[[::1]]:80",
    // are refused.
    host = host.substr(1, host.size() - 2);
    if (host.find_first_of("[]") != std::string_view::npos) return AddressError(address, "unexpected '[' in address");
  } else {
    // An unbracketed IPv6 host such as "::1:80" leaves "::1" as host and is refused here.
    if (host.find(':') != std::string_view::npos) return AddressError(address, "too many colons in address");
    if (host.find_first_of("[]") != std::string_view::npos) return AddressError(address, "unexpected ']' in address");
  }
  // Host and port may be empty; ":8080" gives an empty host, and an empty port is refused only by
  // ParseListenAddress.
  return HostPort{std::string(host), std::string(port)};
}

StatusOr<ListenAddress> ParseListenAddress(std::string_view address) {
  StatusOr<HostPort> split = SplitHostPort(address);
  if (!split.ok()) return split.status();
  const std::string& text = split->port;
  unsigned port = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // from_chars into unsigned rejects a sign, the end-pointer test rejects trailing text like
  // "80x", and 70000 fails the range test.
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || port > 65535)
    return Status::InvalidArgument("address " + text + ": invalid port");
  return ListenAddress{std::move(split->host), text, static_cast<uint16_t>(port)};
}

StatusOr<std::string> ResolveHostAddress(const std::string& host, const std::string& port_text) {
  namespace asio = boost::asio;
  boost::system::error_code ec;
  if (auto ip = asio::ip::make_address(host, ec); !ec) return ip.to_string();
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  auto results = resolver.resolve(host, port_text, ec);
  if (ec || results.empty())
    return Status::Unavailable("lookup " + host + ": " + (ec ? LowerFirst(ec.message()) : "no such host"));
  // Falls back to the first result when no entry is IPv4.
  asio::ip::address chosen = results.begin()->endpoint().address();
  for (const auto& entry : results) {
    if (entry.endpoint().address().is_v4()) {
      chosen = entry.endpoint().address();
      break;
    }
  }
  return chosen.to_string();
}

}  // namespace kelvra::net
