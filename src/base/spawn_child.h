#pragma once
// Starts a child process of this server the one safe way: standard input
// from /dev/null, standard output and standard error to the given
// descriptors (/dev/null when -1), no other inherited descriptor (the child
// must not keep the server's sockets), the ordinary signal mask and
// dispositions (the serving threads block SIGINT and SIGTERM), and the
// environment without the server's tokens. A program name without a slash
// is looked up on the search path.

#include <sys/types.h>

#include <string>
#include <vector>

namespace kelvra {

struct SpawnOptions {
  int stdout_fd = -1;
  int stderr_fd = -1;
  std::string working_dir;  // empty: this process's
};

// 0 and the child's id in *pid, or the errno of the failure.
int SpawnChild(const std::string& program, const std::vector<std::string>& args, const SpawnOptions& options,
               pid_t* pid);

}  // namespace kelvra
