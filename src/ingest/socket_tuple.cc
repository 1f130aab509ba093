/*
 * Parses the "ip:port" texts of a connection's two ends into a SocketTuple with canonical
 * addresses. The same connection, seen through a plain IPv4 socket or a dual-stack socket,
 * therefore yields the same AddressKey.
 */
#include "ingest/socket_tuple.h"

#include <arpa/inet.h>

#include <charconv>

#include "base/strings.h"
#include "net/address.h"

namespace kelvra::ingest {
namespace {

constexpr std::string_view kV4MappedPrefix = "::ffff:";

StatusOr<std::pair<std::string, int>> ParseIpEndpoint(std::string_view text) {
  auto split = net::SplitHostPort(text);
  if (!split.ok()) return split.status();
  int port = -1;
  const std::string& p = split->port;
  auto [ptr, ec] = std::from_chars(p.data(), p.data() + p.size(), port);
  // The whole port text must be digits in 0..65535, so "80x" or an empty port fails.
  if (p.empty() || ec != std::errc() || ptr != p.data() + p.size() || port < 0 || port > 65535)
    return Status::Error("not a TCP address: " + std::string(text));
  std::string address = CanonicalAddress(split->host);
  in6_addr v6;
  in_addr v4;
  if (inet_pton(AF_INET, address.c_str(), &v4) != 1 && inet_pton(AF_INET6, address.c_str(), &v6) != 1)
    return Status::Error("not a TCP address: " + std::string(text));
  return std::pair<std::string, int>(std::move(address), port);
}

}  // namespace

std::string SocketTuple::AddressKey() const {
  return StrFormat("%s|%d|%s|%d", remote_addr.c_str(), remote_port, local_addr.c_str(), local_port);
}

std::string CanonicalAddress(std::string_view address) {
  if (StartsWith(address, kV4MappedPrefix)) {
    std::string_view rest = address.substr(kV4MappedPrefix.size());
    in_addr v4;
    // Strips the prefix only when the rest is a dotted IPv4 address; "::ffff:abcd" falls through
    // to the IPv6 path.
    if (inet_pton(AF_INET, std::string(rest).c_str(), &v4) == 1) return std::string(rest);
  }
  in6_addr v6;
  std::string text(address);
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    char buf[INET6_ADDRSTRLEN];
    // Round-trips through inet_ntop, so spellings such as "0:0:0:0:0:0:0:1" come out as "::1" and
    // compare equal.
    if (inet_ntop(AF_INET6, &v6, buf, sizeof buf)) return buf;
  }
  return text;
}

StatusOr<SocketTuple> SocketTupleFromAddresses(std::string_view local, std::string_view remote) {
  auto l = ParseIpEndpoint(local);
  if (!l.ok()) return l.status();
  auto r = ParseIpEndpoint(remote);
  if (!r.ok()) return r.status();
  return SocketTuple{l->first, l->second, r->first, r->second};
}

}  // namespace kelvra::ingest
