/*
 * Runs the checker as a child whose standard output and error arrive on pipes, and tracks how it
 * ends. TryWait, WaitFor, Kill and the destructor share one cached exit state under a mutex. So
 * SIGKILL is sent only before the child is reaped, while its pid cannot yet belong to another
 * process.
 */
#include "validator/checker_process.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/spawn_child.h"
#include "base/strings.h"

namespace kelvra::validator {
namespace {

// Signals without a name here give nullptr, and Text prints their number instead.
const char* SignalName(int sig) {
  switch (sig) {
    case SIGKILL: return "killed";
    case SIGTERM: return "terminated";
    case SIGINT: return "interrupt";
    case SIGSEGV: return "segmentation fault";
    case SIGABRT: return "aborted";
    case SIGBUS: return "bus error";
    case SIGPIPE: return "broken pipe";
    default: return nullptr;
  }
}

ExitState FromWaitStatus(int status) {
  ExitState state;
  // Stopped children are never requested from waitpid here, so any other status is a normal exit.
  if (WIFSIGNALED(status)) {
    state.signalled = true;
    state.signal = WTERMSIG(status);
  } else {
    state.code = WEXITSTATUS(status);
  }
  return state;
}

}  // namespace

std::string ExitState::Text() const {
  if (!signalled) return StrFormat("exit status %d", code);
  if (const char* name = SignalName(signal)) return StrFormat("signal: %s", name);
  return StrFormat("signal: %d", signal);
}

StatusOr<std::unique_ptr<CheckerProcess>> CheckerProcess::Start(const std::string& program,
                                                                const std::vector<std::string>& args,
                                                                const std::string& working_dir) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return Status::Error(StrFormat("weaver stdout pipe: %s", strerror(errno)));
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return Status::Error(StrFormat("weaver stderr pipe: %s", strerror(errno)));
  }

  pid_t pid = -1;
  // The child receives the write ends; the parent then drops its own copies whether the spawn
  // worked or not, so the read ends reach end of file once the child closes them.
  const int err = SpawnChild(program, args, SpawnOptions{out_pipe[1], err_pipe[1], working_dir}, &pid);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (err != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return Status::Error(StrFormat("fork/exec %s: %s", program.c_str(), strerror(err)));
  }
  return std::unique_ptr<CheckerProcess>(new CheckerProcess(pid, out_pipe[0], err_pipe[0]));
}

CheckerProcess::~CheckerProcess() {
  Kill();
  // Retries each second until the child is reaped; the pipes are closed only then.
  while (!WaitFor(std::chrono::milliseconds(1000))) {
  }
  ::close(stdout_fd_);
  ::close(stderr_fd_);
}

std::optional<ExitState> CheckerProcess::TryWait() {
  std::lock_guard lock(mu_);
  // A reaped child is answered from the cache, never by a second waitpid.
  if (exit_) return exit_;
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid_, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  // got is 0 while the child runs and negative on error; both leave exit_ empty, so nullopt is
  // returned.
  if (got == pid_) exit_ = FromWaitStatus(status);
  return exit_;
}

std::optional<ExitState> CheckerProcess::WaitFor(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (auto state = TryWait()) return state;
    // A zero timeout still makes one TryWait; otherwise it polls every 10 ms.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void CheckerProcess::Kill() {
  std::lock_guard lock(mu_);
  if (!exit_) ::kill(pid_, SIGKILL);
}

}  // namespace kelvra::validator
