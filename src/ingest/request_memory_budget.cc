/*
 * Counts reserved bytes against a fixed capacity under a mutex. A Reservation remembers its budget
 * and size, and hands bytes back through Release when it is shrunk, reassigned or destroyed.
 */
#include "ingest/request_memory_budget.h"

#include <algorithm>

namespace kelvra::ingest {

RequestMemoryBudget::Reservation& RequestMemoryBudget::Reservation::operator=(Reservation&& other) noexcept {
  if (this != &other) {
    // Gives back what this reservation held before taking over the other's, so reassigning never
    // strands budget.
    Shrink(0);
    budget_ = other.budget_;
    bytes_ = other.bytes_;
    other.budget_ = nullptr;
    other.bytes_ = 0;
  }
  return *this;
}

void RequestMemoryBudget::Reservation::Shrink(size_t bytes) {
  if (!budget_ || bytes >= bytes_) return;
  budget_->Release(bytes_ - bytes);
  bytes_ = bytes;
}

bool RequestMemoryBudget::TryReserve(size_t bytes, Reservation* out) { return TryReserveUpTo(bytes, bytes, out); }

bool RequestMemoryBudget::TryReserveUpTo(size_t wanted, size_t minimum, Reservation* out) {
  size_t got = 0;
  {
    std::lock_guard lock(mu_);
    const size_t free = capacity_ - in_use_;
    if (free < minimum) return false;
    // Takes all of `wanted` if that much is free, otherwise whatever is free. For example, with
    // 100 free, wanted 300 and minimum 50, it gets 100.
    got = std::min(wanted, free);
    in_use_ += got;
  }
  *out = Reservation(this, got);
  return true;
}

size_t RequestMemoryBudget::in_use() const {
  std::lock_guard lock(mu_);
  return in_use_;
}

void RequestMemoryBudget::Release(size_t bytes) {
  std::lock_guard lock(mu_);
  in_use_ -= std::min(bytes, in_use_);
}

}  // namespace kelvra::ingest
