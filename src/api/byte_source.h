#pragma once
// Where a streamed body comes from: reads at most `max` bytes into `buf`,
// sets `*n` to the bytes read, 0 at the end.

#include <cstddef>
#include <functional>

#include "base/status.h"

namespace kelvra::api {

using ByteSource = std::function<Status(char* buf, size_t max, size_t* n)>;

}  // namespace kelvra::api
