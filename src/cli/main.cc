#include "cli/command_line.h"

int main(int argc, char** argv) { return kelvra::cli::Main(argc, argv); }
