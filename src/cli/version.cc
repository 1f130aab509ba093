/*
 * Returns the version the build defined as KELVRA_VERSION, or "dev" when none was defined.
 */
#include "cli/command_line.h"

#ifndef KELVRA_VERSION
#define KELVRA_VERSION "dev"
#endif

namespace kelvra::cli {

const char* BuildVersion() { return KELVRA_VERSION; }

}  // namespace kelvra::cli
