/*
 * Finds which local process owns the client end of a TCP connection by running lsof, and tells
 * whether a process id still exists through signal 0. RunForOutput spawns the program with its
 * standard output on a pipe, reads until EOF under a deadline and a size cap, kills the child if
 * reading fails, always reaps it, then turns a nonzero exit or a signal into an error.
 * FindOriginatingPid runs lsof on the connection's remote port and passes the parsed output to
 * FindClientPid to choose the pid.
 */
#include "ingest/pid_resolver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/spawn_child.h"
#include "base/strings.h"
#include "ingest/lsof_parser.h"

namespace kelvra::ingest {
namespace {

// lsof answers in well under a second; one stuck on a dead network mount
// must not hold a request forever.
constexpr std::chrono::seconds kLsofTimeout{10};
// A few lines per matching socket; far more than any honest answer.
constexpr size_t kMaxLsofOutput = 1u << 20;

// Closes a descriptor when it goes out of scope.
struct Fd {
  // Owns one descriptor; -1 means nothing to close, which lets a caller close early and disarm it.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Produces "exit status N" for a normal exit, "signal: <name>" for a kill, and the raw number
// otherwise.
std::string WaitStatusText(int status) {
  if (WIFEXITED(status)) return StrFormat("exit status %d", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return StrFormat("signal: %s", strsignal(WTERMSIG(status)));
  return StrFormat("wait status %d", status);
}

// Reads the pipe until EOF, the deadline or the size limit.
Status ReadAll(int fd, std::chrono::steady_clock::time_point deadline, size_t max_output, std::string* out) {
  char buf[8192];
  while (true) {
    // The remaining time is recomputed on each pass, so the deadline bounds the whole read, not
    // each poll.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Status::Error("timed out");
    pollfd pfd{fd, POLLIN, 0};
    int n = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::Error(StrFormat("poll: %s", strerror(errno)));
    if (n == 0) return Status::Error("timed out");
    ssize_t got = ::read(fd, buf, sizeof buf);
    // An interrupted or not-ready read is retried; only a real error ends the loop.
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) return Status::Error(StrFormat("read: %s", strerror(errno)));
    // A read of 0 is EOF: every write end is closed, which needs the parent's own copy closed
    // first.
    if (got == 0) return Status::Ok();
    // Checked before appending, so `out` never grows past max_output; with 1 MiB, a read that
    // would reach 1 MiB plus one byte fails.
    if (out->size() + static_cast<size_t>(got) > max_output) return Status::Error("output too large");
    out->append(buf, static_cast<size_t>(got));
  }
}

}  // namespace

std::vector<std::string> LsofArguments(int client_port) {
  // lsof's -n and -P skip host and port name lookups, -sTCP:ESTABLISHED keeps only established
  // sockets, and -F prints pid, command and name fields in machine-readable form.
  return {"-nP", StrFormat("-iTCP:%d", client_port), "-sTCP:ESTABLISHED", "-Fpcn"};
}

StatusOr<std::string> RunForOutput(const std::string& program, const std::vector<std::string>& args,
                                   std::chrono::milliseconds timeout, size_t max_output) {
  int pipe_fds[2];
  // O_CLOEXEC keeps both pipe ends from leaking into the spawned program; only the write end
  // handed to SpawnChild reaches it.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return Status::Error(StrFormat("pipe: %s", strerror(errno)));
  Fd read_end{pipe_fds[0]};
  Fd write_end{pipe_fds[1]};

  pid_t pid = -1;
  const int err = SpawnChild(program, args, SpawnOptions{write_end.fd, -1, ""}, &pid);
  if (err == ENOENT)
    return Status::Error(StrFormat("exec: \"%s\": executable file not found in $PATH", program.c_str()));
  if (err != 0) return Status::Error(StrFormat("fork/exec %s: %s", program.c_str(), strerror(err)));
  ::close(write_end.fd);
  write_end.fd = -1;

  std::string output;
  Status read = ReadAll(read_end.fd, std::chrono::steady_clock::now() + timeout, max_output, &output);
  // A child that timed out or wrote too much is killed so the waitpid below cannot block on it.
  if (!read.ok()) ::kill(pid, SIGKILL);
  int status = 0;
  // Reaps the child, retrying on EINTR, so no zombie is left on any path.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A read failure is reported ahead of the exit status, which then mostly shows the kill.
  if (!read.ok()) return read;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Status::Error(WaitStatusText(status));
  return output;
}

StatusOr<int> LsofProcessFinder::FindOriginatingPid(const SocketTuple& tuple) {
  auto output = RunForOutput("lsof", LsofArguments(tuple.remote_port), kLsofTimeout, kMaxLsofOutput);
  if (!output.ok()) return output.status().Wrap("lsof");
  return FindClientPid(ParseLsofOutput(*output), tuple);
}

bool SignalZeroLiveness::Alive(int pid) {
  // A pid of 0 or below is refused because kill would then target a process group rather than one
  // process.
  if (pid <= 0) return false;
  // EPERM means the process exists but belongs to someone else, so it still counts as alive.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace kelvra::ingest
