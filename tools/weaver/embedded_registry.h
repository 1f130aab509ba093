#pragma once
// The registry compiled into the executable at build time (from the vendored
// semantic-convention model), parsed on first use.

#include "weaver/registry.h"

namespace kelvra::weaver {

const Registry& EmbeddedRegistry();

}  // namespace kelvra::weaver
