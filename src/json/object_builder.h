#pragma once
// Builds an Object from entries that arrive in any order. Decoders add every
// attribute as it comes and build the sorted map once at the end: cheaper
// than inserting each entry at its sorted place, and the map is allocated at
// its final size. A builder is meant to be reused for many maps so that its
// scratch space is allocated once.

#include <cstdint>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace kelvra::json {

class ObjectBuilder {
 public:
  // `key` must stay valid until the next Build.
  void Add(std::string_view key, Value value);
  // The map of every key added since the last Build; of repeated keys the
  // last one added wins. Leaves the builder empty, ready for the next map.
  Object Build();
  // The same map written into `target`, replacing what it held but reusing
  // its storage (its entry array and the capacity of its key strings).
  void BuildInto(Object& target);
  bool empty() const { return slots_.empty(); }

 private:
  struct Slot {
    std::string_view key;
    uint32_t order;  // position in values_, which breaks ties between equal keys
  };
  std::vector<Slot> slots_;
  std::vector<Value> values_;
};

}  // namespace kelvra::json
