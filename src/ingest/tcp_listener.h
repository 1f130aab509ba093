#pragma once
// A plain listening TCP socket for an address text, with errors in the form
// "listen tcp 127.0.0.1:4317: bind: address already in use".

#include <string>

#include "base/status.h"

namespace kelvra::ingest {

// Listens on "host:port" (IPv6 in brackets; a host name is resolved, IPv4
// preferred). The socket is non-blocking and close-on-exec.
StatusOr<int> ListenTcp(const std::string& address);

// The "ip:port" text of a socket's own or peer address (IPv6 in brackets,
// IPv4-mapped addresses as plain IPv4); empty on error.
std::string LocalAddressText(int fd);
std::string PeerAddressText(int fd);

}  // namespace kelvra::ingest
