/*
 * Finds the checker executable and picks a directory to run it in. LocateChecker tries three
 * places in order: an explicit variable, a file named weaver next to this process's own
 * executable, and each search path entry. The variable reader is passed in, so tests can check
 * this order without touching the real environment.
 */
#include "validator/checker_locator.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/strings.h"

namespace kelvra::validator {
namespace {

bool IsDirectory(const std::string& path) {
  struct stat info;
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsExecutableFile(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Parent directory of a path: "/usr/bin/weaver" gives "/usr/bin", "/weaver" gives "/", and a bare
// "weaver" gives ".".
std::string DirName(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string OwnExecutable() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

std::string LocateChecker(const std::function<std::string(const char*)>& env) {
  if (std::string explicit_path = env("WEAVER_PATH"); !explicit_path.empty()) return explicit_path;
  if (const std::string self = OwnExecutable(); !self.empty()) {
    const std::string sibling = DirName(self) + "/weaver";
    struct stat info;
    // Here any entry that stat finds is accepted, without the regular-file and executable checks
    // that search path entries get.
    if (::stat(sibling.c_str(), &info) == 0) return sibling;
  }
  for (const std::string& dir : Split(env("PATH"), ':')) {
    // An empty path entry stands for the current directory, as in "/bin::/usr/bin".
    const std::string candidate = (dir.empty() ? "." : dir) + "/weaver";
    if (IsExecutableFile(candidate)) return candidate;
  }
  return "";
}

std::string LocateChecker() { return LocateChecker(GetEnv); }

std::string CheckerWorkingDir(const std::string& checker_path) {
  const std::string dir = DirName(checker_path);
  // "." is refused, so a checker found by a bare relative name is not run in whatever directory
  // this process happens to be in.
  if (dir != "." && IsDirectory(dir)) return dir;
  if (const std::string home = GetEnv("HOME"); IsDirectory(home)) return home;
  if (const std::string tmp = GetEnv("TMPDIR"); !tmp.empty()) return tmp;
  return "/tmp";
}

}  // namespace kelvra::validator
