#pragma once
// Which running kelvra the export and import commands talk to: the address
// given with --url, else the server the shared state file names (when its
// health answers), else the default address.

#include <string>
#include <string_view>

#include "base/status.h"

namespace kelvra::cli {

inline constexpr std::string_view kDefaultServerUrl = "http://127.0.0.1:3000";

// The base URL ("http://host:port", no trailing slash). `given` is the
// --url value, empty when absent; a path on it is dropped.
StatusOr<std::string> ResolveServerUrl(std::string_view given);

}  // namespace kelvra::cli
