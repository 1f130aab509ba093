#include <malloc.h>

#ifdef KELVRA_USES_MIMALLOC
#include <mimalloc.h>
#endif

#include "cli/command_line.h"

int main(int argc, char** argv) {
#ifdef KELVRA_USES_MIMALLOC
  // Pages freed by ingest go back to the system after 2 ms instead of 25:
  // request bodies and the records of dropped senders come and go on many
  // threads, and with the longer delay their freed pages added 15-25 MiB to
  // the peak RSS of full buffers under mixed ingest, at no measurable cost
  // in ingest speed.
  mi_option_set(mi_option_decommit_delay, 2);
#else
  // For builds on glibc's allocator (sanitizer builds, KELVRA_MIMALLOC=OFF):
  // request bodies of a few MiB are decoded and freed continuously; without
  // fixed thresholds glibc returns that memory to the system after each
  // request and faults it back in on the next, which halves ingest speed.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
  return kelvra::cli::Main(argc, argv);
}
