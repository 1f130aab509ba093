#pragma once
// One run of the checker as a child process: started with its standard
// output and standard error on pipes, standard input on /dev/null, no other
// inherited descriptors, the ordinary signal mask, and the environment
// without the server's tokens.
//
// Kill() may be called from any thread at any time (cancellation); it never
// signals a process that has already been reaped.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"

namespace kelvra::validator {

// How a child ended, as wait() reports it.
struct ExitState {
  bool signalled = false;
  int code = 0;    // exit status when not signalled
  int signal = 0;  // terminating signal when signalled
  // "exit status 2", "signal: killed".
  std::string Text() const;
};

class CheckerProcess {
 public:
  // Starts `program` with `args` in `working_dir`. Errors read
  // "fork/exec <program>: <reason>".
  static StatusOr<std::unique_ptr<CheckerProcess>> Start(const std::string& program,
                                                         const std::vector<std::string>& args,
                                                         const std::string& working_dir);
  ~CheckerProcess();  // kills and reaps a child still running; closes the pipes
  CheckerProcess(const CheckerProcess&) = delete;
  CheckerProcess& operator=(const CheckerProcess&) = delete;

  int stdout_fd() const { return stdout_fd_; }
  int stderr_fd() const { return stderr_fd_; }

  // The exit state once the child has ended, without waiting.
  std::optional<ExitState> TryWait();
  // Waits up to `timeout` for the end; nullopt when still running.
  std::optional<ExitState> WaitFor(std::chrono::milliseconds timeout);
  // SIGKILL unless already reaped.
  void Kill();

 private:
  CheckerProcess(pid_t pid, int stdout_fd, int stderr_fd) : pid_(pid), stdout_fd_(stdout_fd), stderr_fd_(stderr_fd) {}

  std::mutex mu_;  // orders Kill against reaping
  const pid_t pid_;
  std::optional<ExitState> exit_;
  const int stdout_fd_;
  const int stderr_fd_;
};

}  // namespace kelvra::validator
