/*
 * Parses the registry text embedded under "semconv.registry" once, on the first call, and returns
 * that same object on every later call; a missing or unreadable text aborts the process.
 */
#include "weaver/embedded_registry.h"

#include <cstdio>
#include <cstdlib>

#include "weaver/registry_data.h"

namespace kelvra::weaver {

const Registry& EmbeddedRegistry() {
  static const Registry* registry = [] {
    const EmbeddedFile* file = FindRegistryFile("semconv.registry");
    StatusOr<std::unique_ptr<Registry>> parsed =
        file ? Registry::Parse(file->content()) : StatusOr<std::unique_ptr<Registry>>(Status::Error("not embedded"));
    if (!parsed.ok()) {
      // The build checked this text; failing here means a broken build.
      std::fprintf(stderr, "weaver: the built-in registry does not read: %s\n", parsed.status().message().c_str());
      std::abort();
    }
    // release hands the parsed registry to the static pointer, which keeps it for the whole run.
    return parsed->release();
  }();
  return *registry;
}

}  // namespace kelvra::weaver
