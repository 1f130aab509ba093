#pragma once
// One file compiled into the executable by the build's embedding step
// (tools/embed): its path inside the embedded tree and its bytes.

#include <cstddef>
#include <string_view>

namespace kelvra {

struct EmbeddedFile {
  std::string_view path;  // "/"-separated, relative to the tree root
  const char* data;
  std::size_t size;

  std::string_view content() const { return {data, size}; }
};

}  // namespace kelvra
