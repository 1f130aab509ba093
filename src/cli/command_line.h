#pragma once
// The command line of the kelvra executable: the root command that runs the
// server and the install subcommand. Errors are printed as "Error: <message>"
// on standard error with exit status 1.

namespace kelvra::cli {

int Main(int argc, char** argv);

// The build version ("dev" unless the build sets another).
const char* BuildVersion();

}  // namespace kelvra::cli
