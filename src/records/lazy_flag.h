#pragma once
// A yes/no derived from a stored record, worked out on first use and kept:
// stored records never change, so the answer stays true. Readers holding
// the store's shared lock may fill it at the same time; they compute the same
// answer, and the relaxed atomic makes that race harmless. Copies carry the
// answer along.

#include <atomic>
#include <cstdint>
#include <optional>

namespace kelvra::records {

class LazyFlag {
 public:
  LazyFlag() = default;
  // noexcept, so that records holding a flag stay nothrow-movable and
  // vectors of them move instead of copying when they grow.
  LazyFlag(const LazyFlag& other) noexcept : state_(other.state_.load(std::memory_order_relaxed)) {}
  LazyFlag& operator=(const LazyFlag& other) noexcept {
    state_.store(other.state_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
  }

  // The kept answer, if there is one yet.
  std::optional<bool> Known() const {
    const uint8_t state = state_.load(std::memory_order_relaxed);
    if (state == kUnknown) return std::nullopt;
    return state == kYes;
  }

  // The kept answer, or compute() once when there is none yet.
  template <typename Compute>
  bool Get(Compute&& compute) const {
    uint8_t state = state_.load(std::memory_order_relaxed);
    if (state == kUnknown) {
      state = compute() ? kYes : kNo;
      state_.store(state, std::memory_order_relaxed);
    }
    return state == kYes;
  }

 private:
  static constexpr uint8_t kUnknown = 0, kNo = 1, kYes = 2;
  mutable std::atomic<uint8_t> state_{kUnknown};
};

}  // namespace kelvra::records
