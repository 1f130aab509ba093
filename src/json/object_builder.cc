#include "json/object_builder.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "base/reuse.h"

namespace kelvra::json {

void ObjectBuilder::Add(std::string_view key, Value value) {
  NextValue() = std::move(value);
  Commit(key);
}

Value& ObjectBuilder::NextValue() {
  if (used_ == values_.size()) values_.emplace_back();
  return values_[used_];
}

void ObjectBuilder::Commit(std::string_view key) {
  // A key repeated back to back replaces in place, so a flood of one key
  // (such as empty attributes, all keyed "") takes no extra scratch space.
  if (!slots_.empty() && slots_.back().key == key) {
    std::swap(values_[slots_.back().order], values_[used_]);
    return;
  }
  slots_.push_back({key, static_cast<uint32_t>(used_)});
  ++used_;
}

Object ObjectBuilder::Build() {
  Object object;
  BuildInto(object);
  return object;
}

void ObjectBuilder::BuildInto(Object& target) {
  // Sorting the small key slots moves no values; equal keys end up in
  // arrival order, so the last of each run is the one that wins.
  std::sort(slots_.begin(), slots_.end(), [](const Slot& a, const Slot& b) {
    int order = a.key.compare(b.key);
    return order != 0 ? order < 0 : a.order < b.order;
  });
  size_t unique = 0;
  for (size_t i = 0; i < slots_.size(); ++i) unique += i + 1 == slots_.size() || slots_[i].key != slots_[i + 1].key;

  std::vector<Object::Entry>& entries = target.entries_;
  if (entries.capacity() < unique) entries.reserve(unique);
  size_t written = 0;
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (i + 1 < slots_.size() && slots_[i].key == slots_[i + 1].key) continue;
    Value& value = values_[slots_[i].order];
    if (written < entries.size()) {
      AssignReusing(entries[written].first, slots_[i].key);
      std::swap(entries[written].second, value);
    } else {
      entries.emplace_back(std::string(slots_[i].key), std::move(value));
    }
    ++written;
  }
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(written), entries.end());
  TrimExcess(entries);
  slots_.clear();
  used_ = 0;
}

}  // namespace kelvra::json
