/*
 * Turns a "host:port" text into a bound, listening, non-blocking socket, resolving names when the
 * host is not a literal IP. It also formats socket addresses back to "ip:port" text. Errors carry
 * the "listen tcp <address>: " prefix and a lower-cased system error text, the form the receiver's
 * start-up error messages embed.
 */
#include "ingest/tcp_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "base/strings.h"
#include "ingest/socket_tuple.h"
#include "net/address.h"

namespace kelvra::ingest {
namespace {

std::string ErrnoText(int err) {
  std::string text = strerror(err);
  // Lower-cases only the first letter, so "Address already in use" becomes "address already in
  // use".
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

std::string AddressText(const sockaddr_storage& ss) {
  char buf[INET6_ADDRSTRLEN];
  if (ss.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(ss);
    inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
    return net::JoinHostPort(buf, std::to_string(ntohs(a.sin_port)));
  }
  if (ss.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(ss);
    inet_ntop(AF_INET6, &a.sin6_addr, buf, sizeof buf);
    // A dual-stack socket reports an IPv4 client as "::ffff:a.b.c.d"; canonicalising prints it as
    // plain IPv4.
    return net::JoinHostPort(CanonicalAddress(buf), std::to_string(ntohs(a.sin6_port)));
  }
  // Empty for any other address family.
  return {};
}

}  // namespace

StatusOr<int> ListenTcp(const std::string& address) {
  const std::string prefix = "listen tcp " + address + ": ";
  auto split = net::SplitHostPort(address);
  // Split errors and the port errors below use the shorter "listen tcp: " prefix, without the
  // address.
  if (!split.ok()) return Status::Error("listen tcp: " + split.status().message());
  unsigned port = 0;
  const std::string& p = split->port;
  auto [ptr, ec] = std::from_chars(p.data(), p.data() + p.size(), port);
  // The port must be all digits up to 65535; 0 is allowed and lets the kernel choose.
  if (p.empty() || ec != std::errc() || ptr != p.data() + p.size() || port > 65535)
    return Status::Error("listen tcp: address " + p + ": invalid port");

  sockaddr_storage ss{};
  socklen_t len = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  // Literal IPv4 and IPv6 hosts are used as given; only other texts go to the resolver.
  if (inet_pton(AF_INET, split->host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof *v4;
  } else if (inet_pton(AF_INET6, split->host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof *v6;
  } else {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    int rc = getaddrinfo(split->host.c_str(), p.c_str(), &hints, &results);
    if (rc != 0 || !results) return Status::Error(prefix + "lookup " + split->host + ": " + gai_strerror(rc));
    const addrinfo* chosen = results;
    // Takes the first IPv4 result, falling back to the first result of any family.
    for (const addrinfo* ai = results; ai; ai = ai->ai_next)
      if (ai->ai_family == AF_INET) {  // "localhost" usually means 127.0.0.1
        chosen = ai;
        break;
      }
    // Copied out before freeaddrinfo frees the list that `chosen` points into.
    memcpy(&ss, chosen->ai_addr, chosen->ai_addrlen);
    len = chosen->ai_addrlen;
    freeaddrinfo(results);
  }

  int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Status::Error(prefix + "socket: " + ErrnoText(errno));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    // errno is saved before close, which may overwrite it.
    int err = errno;
    ::close(fd);
    return Status::Error(prefix + "bind: " + ErrnoText(err));
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    int err = errno;
    ::close(fd);
    return Status::Error(prefix + "listen: " + ErrnoText(err));
  }
  return fd;
}

std::string LocalAddressText(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
  return AddressText(ss);
}

std::string PeerAddressText(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
  return AddressText(ss);
}

}  // namespace kelvra::ingest
