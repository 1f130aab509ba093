/*
 * Runs a program as a child with stdin on /dev/null and stdout and stderr on two pipes, collecting
 * what it writes into out_ and err_ while the test waits. Drain does one bounded poll and at most
 * one read per pipe; WaitForStderr and Wait call it in loops while polling the child with
 * non-blocking waitpid. exited_ and status_ record a reaped child, so Signal and the destructor
 * never send a signal to a pid already reaped. FreeTcpPort and BinaryDir help tests pick a port
 * and find the build tree.
 */
#include "testing/subprocess.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace kelvra::testing {

Subprocess::Subprocess(const std::string& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env) {
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // The child points its stdout, stderr and stdin at the pipes and /dev/null, then adds env to its
  // inherited environment before exec.
  if (pid_ == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, STDIN_FILENO);
    close(out_pipe[0]);
    close(err_pipe[0]);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // execv does no PATH search, so program must be a path; it is also passed as argv[0].
    execv(program.c_str(), argv.data());
    // _exit when exec fails skips atexit handlers and stdio flushes copied from the parent; 127 is
    // the exit code the test then sees.
    _exit(127);
  }
  // The parent closes the write ends so that, once the child exits, the pipes report hang-up and
  // end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
}

Subprocess::~Subprocess() {
  // Kills and reaps only a child not reaped already, so no zombie is left behind.
  if (!exited_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

void Subprocess::Drain(int timeout_ms) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  // On time-out or poll error nothing is read.
  if (poll(fds, 2, timeout_ms) <= 0) return;
  char buf[4096];
  // POLLHUP is included so the last bytes are still read after the child closes its end; a read of
  // 0 appends nothing.
  if (fds[0].revents & (POLLIN | POLLHUP)) {
    ssize_t n = read(out_fd_, buf, sizeof buf);
    if (n > 0) out_.append(buf, static_cast<size_t>(n));
  }
  if (fds[1].revents & (POLLIN | POLLHUP)) {
    ssize_t n = read(err_fd_, buf, sizeof buf);
    if (n > 0) err_.append(buf, static_cast<size_t>(n));
  }
}

bool Subprocess::WaitForStderr(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (err_.find(text) != std::string::npos) return true;
    // Reaps without blocking; the status is kept in status_ for Wait.
    if (!exited_ && waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
    Drain(50);
    // After the exit, a final zero-wait Drain catches text that was still in the pipe.
    if (exited_ && err_.find(text) == std::string::npos) {
      Drain(0);
      return err_.find(text) != std::string::npos;
    }
  }
  return err_.find(text) != std::string::npos;
}

void Subprocess::Signal(int sig) {
  if (!exited_) kill(pid_, sig);
}

// Returns -1 if the child has not exited by the deadline, draining the pipes every 20ms meanwhile
// so a chatty child is not blocked on a full pipe.
int Subprocess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!exited_ && std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid_, &status_, WNOHANG) == pid_) {
      exited_ = true;
      break;
    }
    Drain(20);
  }
  if (!exited_) return -1;
  // Read whatever is left in the pipes.
  for (int i = 0; i < 50; ++i) {
    size_t before = out_.size() + err_.size();
    Drain(10);
    if (out_.size() + err_.size() == before) break;
  }
  // A child killed by a signal gives 128 plus its number, e.g. SIGKILL (9) gives 137.
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

// Port 0 lets the kernel choose a free port and getsockname reads it back; the socket is closed
// before the port is returned, so another process can take it first.
int FreeTcpPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

// Falls back to the current directory when the variable is unset.
std::string BinaryDir() {
  const char* dir = std::getenv("KELVRA_BINARY_DIR");
  return dir ? dir : ".";
}

}  // namespace kelvra::testing
