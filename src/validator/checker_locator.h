#pragma once
// Where the checker executable is, and where it runs.

#include <functional>
#include <string>

namespace kelvra::validator {

// WEAVER_PATH when set (used as given); else "weaver" beside the running
// executable when that file exists; else "weaver" on the search path. Empty
// when none is found. `env` reads one variable ("" when unset).
std::string LocateChecker(const std::function<std::string(const char*)>& env);
std::string LocateChecker();

// The checker's directory when it is a real directory other than "."; else
// the home folder when it is one; else TMPDIR, else /tmp.
std::string CheckerWorkingDir(const std::string& checker_path);

}  // namespace kelvra::validator
