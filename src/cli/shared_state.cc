/*
 * Publishes, reads and clears the shared state JSON file. Publishing encodes the record, takes the
 * lock file beside it, writes a temporary file and renames it over the state file. Clearing takes
 * the same lock, reads the current file and removes it only when SameServer matches. Because both
 * hold that lock, their steps never interleave. Reading takes no lock and relies on the rename to
 * show either the old file or the new one whole.
 */
#include "cli/shared_state.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/child_environment.h"
#include "base/strings.h"
#include "json/parse.h"
#include "json/writer.h"

namespace kelvra::cli {
namespace {

// The file holds a few hundred bytes; anything far larger is not ours.
constexpr size_t kMaxStateFileBytes = 64 * 1024;

std::string Errno() { return std::strerror(errno); }

// Closes a descriptor on every way out.
struct FileDescriptor {
  int fd = -1;
  explicit FileDescriptor(int f) : fd(f) {}
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
};

// "a/b" gives "a", "/x" gives "/", and "x" gives ".".
std::string Dir(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Base(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Holds an exclusive flock on ".<name>.lock" beside the state file while it
// lives; publishing and clearing take it so that their steps never interleave.
class StateFileLock {
 public:
  // The lock file is named ".<base>.lock" in the state file's folder. O_NOFOLLOW makes a symbolic
  // link there fail the open. The unique_ptr owns the descriptor before flock, so a failed lock
  // still closes it. EINTR is retried.
  static StatusOr<std::unique_ptr<StateFileLock>> Take(const std::string& path) {
    const std::string lock_path = Dir(path) + "/." + Base(path) + ".lock";
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Status::Error("open " + lock_path + ": " + Errno());
    auto lock = std::unique_ptr<StateFileLock>(new StateFileLock(fd));
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) return Status::Error("lock " + lock_path + ": " + Errno());
    }
    return lock;
  }
  ~StateFileLock() { ::close(fd_); }  // closing releases the lock

 private:
  explicit StateFileLock(int fd) : fd_(fd) {}
  int fd_;
};

Status WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::Error(Errno());
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Status::Ok();
}

// Writes `content` to a new temporary file beside `path` and renames it over
// `path`; the temporary file never outlives this call.
Status PublishLocked(const std::string& path, const std::string& content) {
  const std::string quoted = Quote(path);
  std::string temp = Dir(path) + "/." + Base(path) + ".tmp-XXXXXX";
  // mkostemp replaces the XXXXXX in temp in place, so temp then names the file actually created.
  FileDescriptor file(::mkostemp(temp.data(), O_CLOEXEC));
  if (file.fd < 0) return Status::Error("create temporary shared ondrel state for " + quoted + ": " + Errno());
  bool published = false;
  // This guard holds references, so its destructor sees the final value of published on every
  // return path and removes the temporary file after any failure.
  struct RemoveUnlessPublished {
    const std::string& temp;
    const bool& published;
    ~RemoveUnlessPublished() {
      if (!published) ::unlink(temp.c_str());
    }
  } cleanup{temp, published};

  if (::fchmod(file.fd, 0600) != 0)
    return Status::Error("set permissions on temporary shared ondrel state for " + quoted + ": " + Errno());
  if (Status s = WriteAll(file.fd, content); !s.ok())
    return s.Wrap("write temporary shared ondrel state for " + quoted);
  // On disk before the rename, so a crash never leaves an empty state file.
  if (::fsync(file.fd) != 0) return Status::Error("write temporary shared ondrel state for " + quoted + ": " + Errno());
  // The descriptor is taken from the guard before closing, so a close error can be reported and
  // the descriptor is never closed twice.
  const int fd = file.fd;
  file.fd = -1;
  if (::close(fd) != 0) return Status::Error("close temporary shared ondrel state for " + quoted + ": " + Errno());
  // The temporary file sits in the same folder as path, so the rename replaces the file in one
  // step.
  if (::rename(temp.c_str(), path.c_str()) != 0)
    return Status::Error("publish shared ondrel state " + quoted + ": " + Errno());
  published = true;
  return Status::Ok();
}

// A missing key or a non-string value gives an empty string.
std::string TextField(const json::Value& object, std::string_view key) {
  const json::Value* v = object.Get(key);
  return v && v->IsString() ? v->AsString() : std::string();
}

// A missing file is not an error and gives an empty optional. The size is checked after each
// append, so a file of 64 KiB plus one byte fails. updated_at is never read back.
StatusOr<std::optional<SharedOndrelState>> ReadUnlocked(const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) {
    if (errno == ENOENT) return std::optional<SharedOndrelState>();
    return Status::Error("open " + path + ": " + Errno());
  }
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(file.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::Error("read " + path + ": " + Errno());
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > kMaxStateFileBytes)
      return Status::Error(StrFormat("read %s: larger than %zu bytes", path.c_str(), kMaxStateFileBytes));
  }
  auto parsed = json::ParseJson(text);
  if (!parsed.ok()) return parsed.status().Wrap("parse shared ondrel state " + Quote(path));
  if (!parsed->IsObject()) return Status::Error("parse shared ondrel state " + Quote(path) + ": not a JSON object");
  SharedOndrelState state;
  state.base_url = TextField(*parsed, "baseUrl");
  state.control_token = TextField(*parsed, "controlToken");
  state.health_url = TextField(*parsed, "healthUrl");
  state.mcp_url = TextField(*parsed, "mcpUrl");
  // A missing or non-integer pid leaves 0.
  if (const json::Value* pid = parsed->Get("pid"); pid && pid->IsInt()) state.pid = pid->AsInt();
  return std::optional<SharedOndrelState>(std::move(state));
}

}  // namespace

SharedOndrelState BuildSharedOndrelState(std::string_view host, std::string_view port, int64_t pid, Timestamp now) {
  std::string published_host(host);
  if (host.empty() || host == "::" || host == "[::]" || host == "0.0.0.0") published_host = "127.0.0.1";
  if (published_host.find(':') != std::string::npos && published_host.front() != '[')
    published_host = "[" + published_host + "]";
  SharedOndrelState state;
  state.base_url = "http://" + published_host + ":" + std::string(port);
  state.control_token = std::string(TrimSpace(GetEnv(kControlTokenVariable)));
  state.health_url = state.base_url + "/api/health";
  state.mcp_url = state.base_url + "/mcp";
  state.pid = pid;
  state.updated_at = now;
  return state;
}

StatusOr<std::string> SharedOndrelStatePath() {
  // When HOME is empty, the home folder comes from the password entry of the current user.
  std::string home = GetEnv("HOME");
  if (home.empty()) {
    struct passwd entry;
    struct passwd* found = nullptr;
    char buf[4096];
    if (::getpwuid_r(::getuid(), &entry, buf, sizeof buf, &found) == 0 && found && found->pw_dir) home = found->pw_dir;
  }
  if (home.empty()) return Status::Error("$HOME is not defined");
  return home + "/.kelvra/shared-ondrel.json";
}

std::string EncodeSharedOndrelState(const SharedOndrelState& state) {
  std::string out;
  json::Writer w(out, /*indent=*/true);
  w.BeginObject();
  w.FieldOmitEmpty("baseUrl", state.base_url);
  w.FieldOmitEmpty("controlToken", state.control_token);
  w.FieldOmitEmpty("healthUrl", state.health_url);
  w.FieldOmitEmpty("mcpUrl", state.mcp_url);
  // The test shows a default record writes only updatedAt, so empty strings and a pid of 0 are
  // left out.
  w.FieldOmitEmpty("pid", state.pid);
  w.Field("updatedAt", state.updated_at);
  w.EndObject();
  // The file ends with a line break.
  out += '\n';
  return out;
}

Status WriteSharedOndrelState(const std::string& path, const SharedOndrelState& state) {
  const std::string dir = Dir(path);
  // The folder only: a home folder that does not exist is not made here.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return Status::Error("create parent directory for " + Quote(path) + ": mkdir " + dir + ": " + Errno());
  // Encoding happens before the lock is taken, which keeps the time under the lock short.
  const std::string content = EncodeSharedOndrelState(state);
  auto lock = StateFileLock::Take(path);
  if (!lock.ok()) return lock.status().Wrap("lock shared ondrel state " + Quote(path));
  return PublishLocked(path, content);
}

StatusOr<std::optional<SharedOndrelState>> ReadSharedOndrelState(const std::string& path) { return ReadUnlocked(path); }

Status ClearSharedOndrelStateIfOwned(const std::string& path, const SharedOndrelState& written) {
  // No folder, no file: nothing to clear and nowhere to put a lock file.
  struct stat info;
  // Any other stat failure goes on to the lock, which reports its own error.
  if (::stat(Dir(path).c_str(), &info) != 0 && errno == ENOENT) return Status::Ok();
  auto lock = StateFileLock::Take(path);
  if (!lock.ok()) return lock.status().Wrap("lock shared ondrel state " + Quote(path));
  auto current = ReadUnlocked(path);
  if (!current.ok()) return current.status();
  // Only pid, MCP URL and health URL are compared; a different token or base URL alone does not
  // stop removal.
  if (!current->has_value() || !(*current)->SameServer(written)) return Status::Ok();
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Status::Error("remove " + path + ": " + Errno());
  return Status::Ok();
}

}  // namespace kelvra::cli
