#include "ingest/pid_resolver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/child_environment.h"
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
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string WaitStatusText(int status) {
  if (WIFEXITED(status)) return StrFormat("exit status %d", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return StrFormat("signal: %s", strsignal(WTERMSIG(status)));
  return StrFormat("wait status %d", status);
}

// Reads the pipe until EOF, the deadline or the size limit.
Status ReadAll(int fd, std::chrono::steady_clock::time_point deadline, size_t max_output, std::string* out) {
  char buf[8192];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Status::Error("timed out");
    pollfd pfd{fd, POLLIN, 0};
    int n = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::Error(StrFormat("poll: %s", strerror(errno)));
    if (n == 0) return Status::Error("timed out");
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) return Status::Error(StrFormat("read: %s", strerror(errno)));
    if (got == 0) return Status::Ok();
    if (out->size() + static_cast<size_t>(got) > max_output) return Status::Error("output too large");
    out->append(buf, static_cast<size_t>(got));
  }
}

}  // namespace

std::vector<std::string> LsofArguments(int client_port) {
  return {"-nP", StrFormat("-iTCP:%d", client_port), "-sTCP:ESTABLISHED", "-Fpcn"};
}

StatusOr<std::string> RunForOutput(const std::string& program, const std::vector<std::string>& args,
                                   std::chrono::milliseconds timeout, size_t max_output) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return Status::Error(StrFormat("pipe: %s", strerror(errno)));
  Fd read_end{pipe_fds[0]};
  Fd write_end{pipe_fds[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.fd, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The child must not keep this server's sockets open.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The serving threads block SIGINT and SIGTERM; the child gets the
  // ordinary mask and dispositions back.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const ChildEnvironment child_env;
  pid_t pid = -1;
  int err = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), child_env.envp());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err == ENOENT) return Status::Error(StrFormat("exec: \"%s\": executable file not found in $PATH", program.c_str()));
  if (err != 0) return Status::Error(StrFormat("fork/exec %s: %s", program.c_str(), strerror(err)));
  ::close(write_end.fd);
  write_end.fd = -1;

  std::string output;
  Status read = ReadAll(read_end.fd, std::chrono::steady_clock::now() + timeout, max_output, &output);
  if (!read.ok()) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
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
  if (pid <= 0) return false;
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace kelvra::ingest
