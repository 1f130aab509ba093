/*
 * Loads KEY=VALUE lines into the process environment, letting variables already set in the shell
 * win, and keeps the shell-owned keys in a process-wide set guarded by a mutex. ForEachLine splits
 * a file into bounded lines for ParseEnvLine. LoadEnvFile applies the parsed lines with setenv,
 * while ReadEnvFile only collects them. LoadConfiguredEnvFile picks the path, marks the listed
 * cloud-export keys the shell set, and then loads the file. ApplyEnvFileShellPrecedence later
 * overlays the current environment on a re-read using that set, so it depends on the start-up load
 * having run first.
 */
#include "cli/env_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>

#include "base/logger.h"
#include "base/strings.h"

// The process environment, scanned by EnvironmentKeys for every variable name.
extern char** environ;

namespace kelvra::cli {
namespace {

// Cloud-export keys whose shell ownership is recorded even when the file does not mention them.
constexpr const char* kPrecedenceKeys[] = {
    "KELVRA_BREVANE_REALM",          "BREVANE_REALM",          "BREVANE_ACCESS_TOKEN",
    "KELVRA_BREVANE_METRICS_EXPORT", "BREVANE_METRICS_EXPORT", "KELVRA_BREVANE_TRACES_EXPORT",
    "BREVANE_TRACES_EXPORT",
};
// Marked as shell-owned whenever the shell sets them, in the same way as kPrecedenceKeys.
constexpr const char* kOlderEndpointKeys[] = {
    "KELVRA_BREVANE_METRICS_ENDPOINT",
    "KELVRA_BREVANE_TRACES_ENDPOINT",
    "KELVRA_BREVANE_METRICS_TIMEOUT",
    "KELVRA_BREVANE_TRACES_TIMEOUT",
};

// Keys whose value came from the shell rather than the file; each access takes mu.
struct ShellPrecedence {
  std::mutex mu;
  std::set<std::string> keys;
};

// A function-local static, built on first use and shared for the rest of the process.
ShellPrecedence& Precedence() {
  static ShellPrecedence p;
  return p;
}

// Letters, digits and underscore only; a leading digit is accepted, so "1_KEY" is a valid key.
bool IsKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

std::string ErrnoText(int err) { return std::strerror(err); }

// Reads a file line by line with the line-length bound; calls fn(line, number)
// for each line and stops at the first error it returns.
template <typename Fn>
Status ForEachLine(const std::string& path, Fn fn) {
  // Binary mode passes a '\r' through unchanged, and it is stripped explicitly below.
  std::ifstream in(path, std::ios::binary);
  if (!in) return Status::Error(StrFormat("open env file %s: %s", Quote(path).c_str(), ErrnoText(errno).c_str()));
  std::string line;
  int number = 0;
  std::string chunk;
  while (true) {
    line.clear();
    bool got_any = false;
    int c;
    // Reads one character at a time so the length bound is checked before any byte is stored.
    while ((c = in.get()) != EOF) {
      got_any = true;
      if (c == '\n') break;
      // A line may hold exactly kMaxEnvLineBytes bytes before its newline; one byte more is an
      // error.
      if (line.size() >= kMaxEnvLineBytes)
        return Status::Error(StrFormat("read env file %s: line too long", Quote(path).c_str()));
      line += static_cast<char>(c);
    }
    // Only EOF with nothing read ends the loop here, so a last line without a newline is still
    // handled, but a trailing newline does not yield an extra empty line.
    if (!got_any) break;
    // Accepts CRLF line ends.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ++number;
    Status s = fn(line, number);
    if (!s.ok()) return s;
    if (c == EOF) break;
  }
  // bad() separates a real read failure from reaching the end of the file.
  if (in.bad()) return Status::Error(StrFormat("read env file %s: %s", Quote(path).c_str(), ErrnoText(errno).c_str()));
  return Status::Ok();
}

// Collects only the text before the first '=' of each entry; entries without '=' are skipped.
std::set<std::string> EnvironmentKeys() {
  std::set<std::string> keys;
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq) keys.emplace(*e, static_cast<size_t>(eq - *e));
  }
  return keys;
}

void RememberEnvFileShellPrecedence() {
  for (const char* key : kPrecedenceKeys)
    if (HasEnv(key)) MarkEnvFileShellPrecedence(key);
  for (const char* key : kOlderEndpointKeys)
    if (HasEnv(key)) MarkEnvFileShellPrecedence(key);
}

}  // namespace

// Comments are recognised only at the start of the trimmed line, so "A=x # y" keeps the whole of
// "x # y". The split is at the first '=', so values may contain '='. Quotes are removed only as a
// matching pair at both ends, with no escape processing: "A='a b\"" keeps both quote characters.
StatusOr<EnvLine> ParseEnvLine(std::string_view raw) {
  std::string_view line = TrimSpace(raw);
  if (line.empty() || line.front() == '#') return EnvLine{};
  // Requires the space, so a bare "export" has no '=' and is rejected as "expected KEY=VALUE".
  if (StartsWith(line, "export ")) line = TrimSpace(line.substr(7));
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return Status::Error("expected KEY=VALUE");
  std::string_view key = TrimSpace(line.substr(0, eq));
  if (key.empty()) return Status::Error("missing key");
  for (char c : key)
    if (!IsKeyChar(c)) return Status::Error("invalid key " + Quote(key));
  std::string_view value = TrimSpace(line.substr(eq + 1));
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return EnvLine{true, std::string(key), std::string(value)};
}

// Precedence is a non-blank flag, then a non-blank KELVRA_ENV_FILE, then the default under HOME;
// only the first two make the path explicit.
EnvFilePath ConfiguredEnvFilePath(std::string_view flag_value) {
  std::string_view flag = TrimSpace(flag_value);
  if (!flag.empty()) return {std::string(flag), true};
  std::string from_env(TrimSpace(GetEnv("KELVRA_ENV_FILE")));
  if (!from_env.empty()) return {from_env, true};
  return {GetEnv("HOME") + "/.kelvra/env", false};
}

Status LoadConfiguredEnvFile(std::string_view flag_value) {
  const EnvFilePath where = ConfiguredEnvFilePath(flag_value);
  // Runs before the stat, so the shell's keys are marked even when no file is loaded.
  RememberEnvFileShellPrecedence();
  struct stat st {};
  if (::stat(where.path.c_str(), &st) != 0) {
    const int err = errno;
    // Only a missing default file is silent; a missing explicit path, or any other stat error, is
    // reported.
    if (err == ENOENT && !where.explicit_path) return Status::Ok();
    return Status::Error(StrFormat("load env file %s: stat %s: %s", Quote(where.path).c_str(), where.path.c_str(),
                                   ErrnoText(err).c_str()));
  }
  if (S_ISDIR(st.st_mode))
    return Status::Error(
        StrFormat("load env file %s: %s is a directory", Quote(where.path).c_str(), where.path.c_str()));
  RETURN_IF_ERROR(LoadEnvFile(where.path));
  Logf("loaded env file: %s", where.path.c_str());
  return Status::Ok();
}

Status LoadEnvFile(const std::string& path) {
  // The snapshot is taken before any setenv, so a key set by an earlier line of this same file
  // never counts as shell-owned.
  const std::set<std::string> present = EnvironmentKeys();
  std::set<std::string> seen;
  return ForEachLine(path, [&](const std::string& line, int number) -> Status {
    auto parsed = ParseEnvLine(line);
    // Returning the error stops the walk, but settings from earlier lines stay in the environment.
    if (!parsed.ok()) return parsed.status().Wrap(StrFormat("parse env file %s line %d", Quote(path).c_str(), number));
    // The first assignment of a key decides its value; later ones are ignored even when the first
    // one deferred to the shell.
    if (!parsed->is_assignment || !seen.insert(parsed->key).second) return Status::Ok();
    if (present.count(parsed->key)) {
      MarkEnvFileShellPrecedence(parsed->key);
      return Status::Ok();
    }
    const auto set_error = [&](const std::string& cause) {
      return Status::Error(StrFormat("set env %s from %s line %d: %s", Quote(parsed->key).c_str(), Quote(path).c_str(),
                                     number, cause.c_str()));
    };
    // The environment cannot hold a NUL byte: setting the value cut there
    // would start the server with a setting the file does not say.
    if (parsed->value.find('\0') != std::string::npos) return set_error("value holds a NUL byte");
    if (::setenv(parsed->key.c_str(), parsed->value.c_str(), 1) != 0) return set_error(ErrnoText(errno));
    return Status::Ok();
  });
}

StatusOr<EnvValues> ReadEnvFile(const std::string& path) {
  EnvValues values;
  Status s = ForEachLine(path, [&](const std::string& line, int number) -> Status {
    auto parsed = ParseEnvLine(line);
    if (!parsed.ok()) return parsed.status().Wrap(StrFormat("parse env file %s line %d", Quote(path).c_str(), number));
    // emplace never overwrites, so the first value stays; the shell is not consulted here.
    if (parsed->is_assignment) values.emplace(parsed->key, parsed->value);  // first one wins
    return Status::Ok();
  });
  if (!s.ok()) return s;
  return values;
}

// For each shell-owned key, a current value that is unset or blank after trimming removes the key,
// and any other value replaces the file's value untrimmed. For example, a shell value of " " drops
// the key, while "us1" overrides the file's "eu1".
EnvValues ApplyEnvFileShellPrecedence(EnvValues values) {
  auto& p = Precedence();
  std::lock_guard<std::mutex> lock(p.mu);
  for (const auto& key : p.keys) {
    std::string current(TrimSpace(GetEnv(key.c_str())));
    if (current.empty()) {
      values.erase(key);
    } else {
      values[key] = GetEnv(key.c_str());
    }
  }
  return values;
}

// Example: {"", " b ", "c"} gives "b".
std::string FirstNonEmpty(std::initializer_list<std::string_view> texts) {
  for (auto t : texts) {
    std::string_view trimmed = TrimSpace(t);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string();
}

void MarkEnvFileShellPrecedence(const std::string& key) {
  auto& p = Precedence();
  std::lock_guard<std::mutex> lock(p.mu);
  p.keys.insert(key);
}

bool IsEnvFileShellOwned(const std::string& key) {
  auto& p = Precedence();
  std::lock_guard<std::mutex> lock(p.mu);
  return p.keys.count(key) != 0;
}

}  // namespace kelvra::cli
