#pragma once
// One TCP connection as this process sees it, and the key that names it.

#include <string>
#include <string_view>

#include "base/status.h"

namespace kelvra::ingest {

struct SocketTuple {
  std::string local_addr;  // this server's end
  int local_port = 0;
  std::string remote_addr;  // the client's end
  int remote_port = 0;

  // "remote|rport|local|lport": the key under which a connection is tracked.
  std::string AddressKey() const;
};

// An IP address in its standard text form, with a leading "::ffff:" removed
// so IPv4 clients of dual-stack sockets compare as plain IPv4.
std::string CanonicalAddress(std::string_view address);

// From the "ip:port" texts of both ends ("[v6]:port" for IPv6); an error
// when either is not an IP address with a numeric port.
StatusOr<SocketTuple> SocketTupleFromAddresses(std::string_view local, std::string_view remote);

}  // namespace kelvra::ingest
