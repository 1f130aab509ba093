#pragma once
// Refilling objects whose memory is reused. Memory is kept only while it is
// about the size needed: otherwise one large record would leave its memory
// with every object later refilled from it, and reused memory would ratchet
// up to the largest record ever seen.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra {

// Whether memory for `capacity` items is far more than `size` items need.
inline bool FarLarger(size_t capacity, size_t size) { return capacity > 2 * size + 64; }

// Copies `text` into `out`, in out's memory unless that is far too large.
inline void AssignReusing(std::string& out, std::string_view text) {
  if (FarLarger(out.capacity(), text.size())) {
    out.clear();
    out.shrink_to_fit();
  }
  out.assign(text);
}

// Gives back a vector's memory when it is far more than its elements need.
template <typename T>
void TrimExcess(std::vector<T>& items) {
  if (FarLarger(items.capacity(), items.size())) items.shrink_to_fit();
}

}  // namespace kelvra
