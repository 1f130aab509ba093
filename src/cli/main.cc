#include <malloc.h>

#include "cli/command_line.h"

int main(int argc, char** argv) {
  // For builds on glibc's allocator (sanitizer builds, KELVRA_MIMALLOC=OFF):
  // request bodies of a few MiB are decoded and freed continuously; without
  // fixed thresholds glibc returns that memory to the system after each
  // request and faults it back in on the next, which halves ingest speed.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  return kelvra::cli::Main(argc, argv);
}
