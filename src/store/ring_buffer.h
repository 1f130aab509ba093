#pragma once
// A fixed-capacity buffer that keeps the newest `capacity` records. All slots
// are allocated when the buffer is made and never grow; a push moves a record
// into the next slot, overwriting the oldest once the buffer is full.
// Not synchronised: the Store guards it with its own lock.

#include <cstddef>
#include <utility>
#include <vector>

namespace kelvra::store {

template <typename T>
class RingBuffer {
 public:
  // A capacity of 0 makes a buffer that holds nothing.
  explicit RingBuffer(size_t capacity) : items_(capacity) {}

  // Moves `record` into the next slot. The record is swapped rather than
  // move-assigned, so `record` comes back holding what the slot held (the
  // overwritten oldest record, or a default one): its memory is freed by the
  // caller, outside whatever lock guards the buffer.
  void Push(T&& record) {
    if (items_.empty()) return;
    using std::swap;
    swap(items_[head_], record);
    head_ = (head_ + 1) % items_.size();
    if (count_ < items_.size()) ++count_;
  }

  // Visits the records oldest first, in place.
  template <typename Fn>
  void ForEach(Fn&& fn) const {
    const size_t start = Start();
    for (size_t i = 0; i < count_; ++i) fn(items_[(start + i) % items_.size()]);
  }

  // Copies the records oldest first.
  std::vector<T> Snapshot() const {
    std::vector<T> out;
    out.reserve(count_);
    ForEach([&out](const T& r) { out.push_back(r); });
    return out;
  }

  // Removes every record matching `pred`, keeping the order of the others
  // (which then start at slot 0). Returns whether anything was removed; a
  // buffer with no match is left untouched.
  template <typename Pred>
  bool RemoveIf(Pred&& pred) {
    const size_t start = Start();
    size_t first_match = count_;
    for (size_t i = 0; i < count_; ++i) {
      if (pred(items_[(start + i) % items_.size()])) {
        first_match = i;
        break;
      }
    }
    if (first_match == count_) return false;
    std::vector<T> kept;
    kept.reserve(count_ - 1);
    for (size_t i = 0; i < count_; ++i) {
      T& r = items_[(start + i) % items_.size()];
      if (i < first_match || (i > first_match && !pred(r))) kept.push_back(std::move(r));
    }
    Clear();
    for (T& r : kept) Push(std::move(r));
    return true;
  }

  // Forgets every record; the slots are not wiped.
  void Clear() {
    head_ = 0;
    count_ = 0;
  }

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  size_t capacity() const { return items_.size(); }

 private:
  // Slot of the oldest record: `head_` once the buffer is full, else 0.
  size_t Start() const { return count_ == items_.size() ? head_ : 0; }

  std::vector<T> items_;
  size_t head_ = 0;   // slot the next push writes
  size_t count_ = 0;  // valid records
};

}  // namespace kelvra::store
