#pragma once
// The env file: KEY=VALUE settings loaded into the process environment before
// start-up. A variable that the shell already set always wins over the file,
// and the keys the shell owned are remembered for the life of the process so
// that a later re-read of the file applies the same rule.

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"

namespace kelvra::cli {

// One parsed line: an assignment, or nothing for a blank line or a comment.
struct EnvLine {
  bool is_assignment = false;
  std::string key;
  std::string value;
};
StatusOr<EnvLine> ParseEnvLine(std::string_view line);

struct EnvFilePath {
  std::string path;
  bool explicit_path = false;  // named by --env-file or KELVRA_ENV_FILE
};
EnvFilePath ConfiguredEnvFilePath(std::string_view flag_value);

// The start-up load: remembers which cloud-export keys the shell owns, then
// applies the configured file (a missing default file is no error).
Status LoadConfiguredEnvFile(std::string_view flag_value);
// Applies one file to the process environment; variables present in the
// environment before the load keep their value and become shell-owned.
Status LoadEnvFile(const std::string& path);

using EnvValues = std::map<std::string, std::string>;
// Parses a file without touching the environment; the first assignment of a key wins.
StatusOr<EnvValues> ReadEnvFile(const std::string& path);
// The re-read values with every shell-owned key replaced by the current
// environment value, or removed when that value is unset or blank.
EnvValues ApplyEnvFileShellPrecedence(EnvValues values);
// The first text that is not blank, trimmed; empty when all are blank.
std::string FirstNonEmpty(std::initializer_list<std::string_view> texts);
void MarkEnvFileShellPrecedence(const std::string& key);
bool IsEnvFileShellOwned(const std::string& key);

// Longest accepted line, in bytes.
inline constexpr size_t kMaxEnvLineBytes = 64 * 1024;

}  // namespace kelvra::cli
