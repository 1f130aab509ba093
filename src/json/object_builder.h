#pragma once
// Builds an Object from entries that arrive in any order. Decoders add every
// attribute as it comes and build the sorted map once at the end: cheaper
// than inserting each entry at its sorted place, and the map is allocated at
// its final size. A builder is meant to be reused for many maps so that its
// scratch space is allocated once.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace kelvra::json {

class ObjectBuilder {
 public:
  // `key` must stay valid until the next Build.
  void Add(std::string_view key, Value value);
  // The same in two steps, for decoders that write the value in place:
  // NextValue() gives the value to fill, which may hold a value of an earlier
  // map (its memory is reused), so it must be overwritten whole; Commit(key)
  // then adds it under `key`.
  Value& NextValue();
  void Commit(std::string_view key);
  // The map of every key added since the last Build; of repeated keys the
  // last one added wins. Leaves the builder empty, ready for the next map.
  Object Build();
  // The same map written into `target`, replacing what it held but reusing
  // its storage (its entry array and the capacity of its key strings). The
  // values `target` held come back into the builder for the next map.
  void BuildInto(Object& target);
  bool empty() const { return keys_.empty(); }

 private:
  // Whether the keys, taken in the order of the last map built, strictly
  // increase: then that order is this map's too and no key repeats.
  bool KeepsLastOrder() const;
  // Sorts the key positions into order_ and drops all but the last of
  // repeated keys.
  void SortKeys();

  std::vector<std::string_view> keys_;  // keys_[i] is the key of values_[i]
  std::vector<Value> values_;           // values_[0, keys_.size()) belong to the map being collected
  // Positions in keys_ in key order, of the last map built. Records of one
  // kind mostly carry the same keys in the same order, so it usually fits
  // the next map too and spares the sort.
  std::vector<uint32_t> order_;
  bool order_has_every_key_ = false;  // false when the last map had repeated keys
};

}  // namespace kelvra::json
