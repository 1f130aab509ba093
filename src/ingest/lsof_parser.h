#pragma once
// Reading the field output of `lsof -nP -iTCP:PORT -sTCP:ESTABLISHED -Fpcn`:
// a "p" line starts a process and holds its id, an "n" line holds a socket
// name "local->remote" (each end address:port, IPv6 as [address]:port);
// every other line is ignored.

#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "ingest/socket_tuple.h"

namespace kelvra::ingest {

struct LsofRecord {
  int pid = 0;
  std::string name;  // the socket name as lsof prints it

  bool operator==(const LsofRecord&) const = default;
};

struct Endpoint {
  std::string addr;  // without brackets, "::ffff:" removed
  int port = 0;

  bool operator==(const Endpoint&) const = default;
};

// One record per socket name, in output order, each with the id of the
// process it was listed under (0 when none or not a number). A process that
// holds both ends of a connection (a client talking to a server in the same
// process) is listed with both names. Every socket of a process is kept:
// keeping only the last loses attribution when a process has two sockets on
// one local port.
std::vector<LsofRecord> ParseLsofOutput(std::string_view output);

// "addr:port" or "[addr]:port"; false when malformed.
bool ParseEndpoint(std::string_view text, Endpoint* out);
// "local->remote"; false when malformed.
bool ParseConnectionName(std::string_view name, Endpoint* local, Endpoint* remote);

// The first process whose socket's local end is the client's end of `tuple`
// (its remote side) and whose remote end is this server's end, or
// "no matching lsof record for LOCAL:PORT->REMOTE:PORT".
StatusOr<int> FindClientPid(const std::vector<LsofRecord>& records, const SocketTuple& tuple);

}  // namespace kelvra::ingest
