#pragma once
// Which local process owns the client end of a TCP connection, and whether a
// process still exists. Both are interfaces so tests can hand in fakes.

#include <chrono>
#include <string>
#include <vector>

#include "base/status.h"
#include "ingest/socket_tuple.h"

namespace kelvra::ingest {

class ProcessFinder {
 public:
  virtual ~ProcessFinder() = default;
  // The id of the process whose socket is the client end of `tuple`.
  virtual StatusOr<int> FindOriginatingPid(const SocketTuple& tuple) = 0;
};

class ProcessLiveness {
 public:
  virtual ~ProcessLiveness() = default;
  virtual bool Alive(int pid) = 0;
};

// Asks `lsof` (found through PATH) with exactly the arguments "-nP",
// "-iTCP:<client port>", "-sTCP:ESTABLISHED", "-Fpcn", reading only its
// standard output. Errors read "lsof: ..." ("lsof: exit status 1" when
// nothing matches). The run is bounded in time and output size.
class LsofProcessFinder : public ProcessFinder {
 public:
  StatusOr<int> FindOriginatingPid(const SocketTuple& tuple) override;
};

// Signal 0: delivered or refused for lack of permission means alive.
class SignalZeroLiveness : public ProcessLiveness {
 public:
  bool Alive(int pid) override;
};

// The four lsof arguments for a client port.
std::vector<std::string> LsofArguments(int client_port);

// Runs `program` with `args`, standard input and error on /dev/null and no
// other inherited descriptors, and returns its standard output. Fails with
// "exec: ...: executable file not found in $PATH", "exit status N",
// "signal: ...", a time-out or an output over `max_output` bytes.
StatusOr<std::string> RunForOutput(const std::string& program, const std::vector<std::string>& args,
                                   std::chrono::milliseconds timeout, size_t max_output);

}  // namespace kelvra::ingest
