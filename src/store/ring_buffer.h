#pragma once
// A fixed-capacity buffer that keeps the newest `capacity` records. All slots
// are allocated when the buffer is made and never grow; a push moves a record
// into the next slot, overwriting the oldest once the buffer is full.
//
// Each record carries the bytes it holds and its place in the store's
// arrival order, so that the store can keep all its buffers within one byte
// budget by dropping the oldest record of any of them. Records that leave
// the buffer are moved out to the caller, never left in their slots: a slot
// keeps no memory once its record is gone, and the caller frees the records
// outside whatever lock guards the buffer.
// Not synchronised: the Store guards it with its own lock.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kelvra::store {

template <typename T>
class RingBuffer {
 public:
  // A capacity of 0 makes a buffer that holds nothing.
  explicit RingBuffer(size_t capacity) : items_(capacity), stamps_(capacity) {}

  // Moves `record` into the next slot. The record is swapped rather than
  // move-assigned, so `record` comes back holding what the slot held (the
  // overwritten oldest record, or an empty one): its memory is freed, or
  // reused, by the caller.
  void Push(T&& record, size_t bytes = 0, uint64_t arrival = 0) {
    if (items_.empty()) return;
    size_t slot;
    if (count_ == items_.size()) {
      slot = start_;
      start_ = Next(start_);
      bytes_ -= stamps_[slot].bytes;
    } else {
      slot = Slot(count_);
      ++count_;
    }
    using std::swap;
    swap(items_[slot], record);
    stamps_[slot] = Stamp{bytes, arrival};
    bytes_ += bytes;
  }

  // Moves the oldest record to the end of `out`. False when empty.
  bool PopOldest(std::vector<T>& out) {
    if (count_ == 0) return false;
    MoveOut(start_, out);
    start_ = Next(start_);
    if (--count_ == 0) start_ = 0;
    return true;
  }

  // Moves every record to the end of `out`, oldest first.
  void TakeAll(std::vector<T>& out) {
    out.reserve(out.size() + count_);
    for (size_t i = 0; i < count_; ++i) MoveOut(Slot(i), out);
    start_ = 0;
    count_ = 0;
    bytes_ = 0;
  }

  // Forgets every record, freeing them here.
  void Clear() {
    std::vector<T> dropped;
    TakeAll(dropped);
  }

  // Visits the records oldest first, in place.
  template <typename Fn>
  void ForEach(Fn&& fn) const {
    for (size_t i = 0; i < count_; ++i) fn(items_[Slot(i)]);
  }

  // The record that arrived as `arrival`, or nullptr when it is no longer
  // here. Arrivals grow from the oldest record to the newest (removals keep
  // the order), so this is a binary search.
  const T* FindByArrival(uint64_t arrival) const {
    const size_t i = FirstArrivedAtOrAfter(arrival);
    if (i == count_ || stamps_[Slot(i)].arrival != arrival) return nullptr;
    return &items_[Slot(i)];
  }

  // Visits fn(record, arrival), oldest first, for at most `limit` records
  // that arrived from `from` to `to` (both included); returns how many. A
  // reader can walk the buffer in pieces this way, letting writers in
  // between.
  template <typename Fn>
  size_t ForEachArrivedBetween(uint64_t from, uint64_t to, size_t limit, Fn&& fn) const {
    size_t visited = 0;
    for (size_t i = FirstArrivedAtOrAfter(from); i < count_ && visited < limit; ++i, ++visited) {
      const size_t slot = Slot(i);
      if (stamps_[slot].arrival > to) break;
      fn(items_[slot], stamps_[slot].arrival);
    }
    return visited;
  }

  // Copies the records oldest first.
  std::vector<T> Snapshot() const {
    std::vector<T> out;
    out.reserve(count_);
    ForEach([&out](const T& r) { out.push_back(r); });
    return out;
  }

  // Moves every record matching `pred` to the end of `removed`, keeping the
  // order of the others (which then start at slot 0). Returns whether
  // anything was removed; a buffer with no match is left untouched.
  template <typename Pred>
  bool RemoveIf(Pred&& pred, std::vector<T>& removed) {
    size_t first_match = count_;
    for (size_t i = 0; i < count_; ++i) {
      if (pred(items_[Slot(i)])) {
        first_match = i;
        break;
      }
    }
    if (first_match == count_) return false;
    std::vector<std::pair<T, Stamp>> kept;
    kept.reserve(count_ - 1);
    for (size_t i = 0; i < count_; ++i) {
      const size_t slot = Slot(i);
      if (i == first_match || (i > first_match && pred(items_[slot]))) {
        MoveOut(slot, removed);
      } else {
        kept.emplace_back(std::move(items_[slot]), stamps_[slot]);
        items_[slot] = T();
      }
    }
    start_ = 0;
    count_ = 0;
    bytes_ = 0;
    for (auto& [record, stamp] : kept) Push(std::move(record), stamp.bytes, stamp.arrival);
    return true;
  }

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  size_t capacity() const { return items_.size(); }
  // Bytes the records hold, as given to Push.
  size_t bytes() const { return bytes_; }
  // The arrival of the oldest and of the newest record; the buffer must not
  // be empty.
  uint64_t oldest_arrival() const { return stamps_[start_].arrival; }
  uint64_t newest_arrival() const { return stamps_[Slot(count_ - 1)].arrival; }

 private:
  struct Stamp {
    size_t bytes = 0;
    uint64_t arrival = 0;
  };

  size_t Slot(size_t i) const { return (start_ + i) % items_.size(); }
  // The position (0 = oldest) of the first record that arrived at or after
  // `arrival`; count_ when there is none.
  size_t FirstArrivedAtOrAfter(uint64_t arrival) const {
    size_t low = 0;
    size_t high = count_;
    while (low < high) {
      const size_t mid = low + (high - low) / 2;
      if (stamps_[Slot(mid)].arrival < arrival) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    return low;
  }
  size_t Next(size_t slot) const { return slot + 1 == items_.size() ? 0 : slot + 1; }
  // The record's memory leaves with it: the slot is left holding an empty record.
  void MoveOut(size_t slot, std::vector<T>& out) {
    out.push_back(std::move(items_[slot]));
    items_[slot] = T();
    bytes_ -= stamps_[slot].bytes;
    stamps_[slot] = Stamp{};
  }

  std::vector<T> items_;
  std::vector<Stamp> stamps_;
  size_t start_ = 0;  // slot of the oldest record
  size_t count_ = 0;  // valid records
  size_t bytes_ = 0;
};

}  // namespace kelvra::store
