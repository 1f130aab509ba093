#include "base/free_memory.h"

#include <malloc.h>

#include <atomic>
#include <cstdint>

// mimalloc when the executable was linked with it (release builds); the
// system allocator otherwise.
extern "C" void mi_collect(bool force) __attribute__((weak));

namespace kelvra {
namespace {

std::atomic<uint64_t> releases{0};

}  // namespace

void ReturnFreedMemory() {
  releases.fetch_add(1, std::memory_order_relaxed);
  if (mi_collect != nullptr) {
    // Also frees the segments of exited threads whose blocks are all free now.
    mi_collect(true);
    return;
  }
  malloc_trim(0);  // every arena at once
}

void CollectAfterRelease() {
  if (mi_collect == nullptr) return;
  thread_local uint64_t seen = 0;
  const uint64_t now = releases.load(std::memory_order_relaxed);
  if (now == seen) return;
  seen = now;
  mi_collect(true);
}

}  // namespace kelvra
