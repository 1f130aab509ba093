#pragma once
// The registry text compiled from the semantic-convention model at build
// time (a generated source; see CMakeLists.txt).

#include <span>
#include <string_view>

#include "base/embedded_file.h"

namespace kelvra::weaver {

const EmbeddedFile* FindRegistryFile(std::string_view path);
std::span<const EmbeddedFile> ListRegistryFiles();

}  // namespace kelvra::weaver
