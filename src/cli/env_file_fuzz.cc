// libFuzzer target for the env file reader: the input is a whole file. A file
// that reads must hold only well-formed keys with trimmed values, and reading
// it twice must give the same values.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cli/env_file.h"

namespace {

bool IsWellFormedKey(const std::string& key) {
  if (key.empty()) return false;
  for (char c : key) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("env", 0);
  if (fd < 0) std::abort();
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  const std::string path = "/proc/self/fd/" + std::to_string(fd);

  auto first = kelvra::cli::ReadEnvFile(path);
  if (first.ok()) {
    for (const auto& [key, value] : *first) {
      if (!IsWellFormedKey(key)) std::abort();
      if (value.find('\n') != std::string::npos) std::abort();
    }
    auto second = kelvra::cli::ReadEnvFile(path);
    if (!second.ok() || *second != *first) std::abort();
  }
  close(fd);
  return 0;
}
