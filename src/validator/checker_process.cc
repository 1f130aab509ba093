#include "validator/checker_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/child_environment.h"
#include "base/strings.h"

namespace kelvra::validator {
namespace {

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

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  // The child must not keep this server's sockets open.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());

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

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const ChildEnvironment env;
  pid_t pid = -1;
  // A program name without a slash is looked up on the search path.
  const int err = program.find('/') == std::string::npos
                      ? posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), env.envp())
                      : posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), env.envp());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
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
  while (!WaitFor(std::chrono::milliseconds(1000))) {
  }
  ::close(stdout_fd_);
  ::close(stderr_fd_);
}

std::optional<ExitState> CheckerProcess::TryWait() {
  std::lock_guard lock(mu_);
  if (exit_) return exit_;
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid_, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == pid_) exit_ = FromWaitStatus(status);
  return exit_;
}

std::optional<ExitState> CheckerProcess::WaitFor(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (auto state = TryWait()) return state;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void CheckerProcess::Kill() {
  std::lock_guard lock(mu_);
  if (!exit_) ::kill(pid_, SIGKILL);
}

}  // namespace kelvra::validator
