/*
 * Builds one posix_spawn call from a program name, its arguments and SpawnOptions. File actions
 * set the child's three standard descriptors and close every higher one. Spawn attributes clear
 * the signal mask and reset every signal to its default, and the environment comes from a
 * ChildEnvironment. The result is the spawn call's error number, 0 on success.
 */
#include "base/spawn_child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include "base/child_environment.h"

namespace kelvra {

int SpawnChild(const std::string& program, const std::vector<std::string>& args, const SpawnOptions& options,
               pid_t* pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (options.stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, options.stdout_fd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (options.stderr_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, options.stderr_fd, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // File actions run in order, so the dup2 copies onto 1 and 2 are done before the given
  // descriptors, if above 2, are closed here.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  if (!options.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // The mask and default dispositions set above take effect only because these flags are set.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // argv[0] is the program as given, and the list must end in a null pointer.
  argv.push_back(nullptr);

  // Kept alive until the spawn call returns, since that call reads its envp().
  const ChildEnvironment env;
  // A name with no slash goes through posix_spawnp's search path; names such as "./tool" or
  // "/bin/sh" are used as paths.
  const int err = program.find('/') == std::string::npos
                      ? posix_spawnp(pid, program.c_str(), &actions, &attr, argv.data(), env.envp())
                      : posix_spawn(pid, program.c_str(), &actions, &attr, argv.data(), env.envp());
  // The action and attribute objects are destroyed on success and failure alike, and err is
  // returned unchanged.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return err;
}

}  // namespace kelvra
