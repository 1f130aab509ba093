#pragma once
// The environment handed to child processes (lsof, the checker). The
// server's two tokens and the cloud access token live in its own
// environment so that every part of the process can read them, but a child
// never inherits them: a child has no use for them, and a child's
// environment is readable by more than this process.

#include <string>
#include <vector>

namespace kelvra {

inline constexpr char kControlTokenVariable[] = "KELVRA_CONTROL_TOKEN";
inline constexpr char kLaunchTokenVariable[] = "KELVRA_CLOUD_BROWSER_LAUNCH_TOKEN";
inline constexpr char kCloudAccessTokenVariable[] = "BREVANE_ACCESS_TOKEN";

// A copy of the process environment, taken at construction, without the
// token variables; envp() is valid while this object lives.
class ChildEnvironment {
 public:
  ChildEnvironment();
  ChildEnvironment(const ChildEnvironment&) = delete;
  ChildEnvironment& operator=(const ChildEnvironment&) = delete;

  char* const* envp() const { return pointers_.data(); }
  const std::vector<std::string>& entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

}  // namespace kelvra
