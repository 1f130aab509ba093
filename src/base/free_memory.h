#pragma once
// Gives memory that was freed back to the operating system. Allocators keep
// freed memory for later use, so after a large release (the store cleared,
// a sender's records dropped) the process would otherwise stay at its peak.
//
// With a per-thread allocator (mimalloc), memory freed on one thread but
// allocated on another returns only when its owner collects: the releasing
// thread collects what exited threads left, and each thread that allocates
// stored records calls CollectAfterRelease before it allocates again.

namespace kelvra {

// After a large release only: costs a walk over the allocator's pages.
void ReturnFreedMemory();
// Cheap when nothing was released since this thread's last call.
void CollectAfterRelease();

}  // namespace kelvra
