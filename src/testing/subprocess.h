#pragma once
// Test helper: runs a program with extra environment variables, captures its
// standard output and standard error, and lets the test signal it.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace kelvra::testing {

class Subprocess {
 public:
  Subprocess(const std::string& program, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env);
  ~Subprocess();

  // Waits until standard error contains `text` or the process exits; false on time-out or exit.
  bool WaitForStderr(const std::string& text, std::chrono::milliseconds timeout);
  void Signal(int sig);
  // Waits for the exit and drains the pipes; returns the exit status, or -1 on time-out.
  int Wait(std::chrono::milliseconds timeout);

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  pid_t pid() const { return pid_; }

 private:
  void Drain(int timeout_ms);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int status_ = -1;
  bool exited_ = false;
  std::string out_;
  std::string err_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreeTcpPort();
// The directory of the build tree (set by CTest for every test).
std::string BinaryDir();

}  // namespace kelvra::testing
