#include "json/object_builder.h"

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <string>
#include <utility>

#include "base/reuse.h"
#include "base/text_compare.h"

namespace kelvra::json {

void ObjectBuilder::Add(std::string_view key, Value value) {
  NextValue() = std::move(value);
  Commit(key);
}

Value& ObjectBuilder::NextValue() {
  if (keys_.size() == values_.size()) values_.emplace_back();
  return values_[keys_.size()];
}

void ObjectBuilder::Commit(std::string_view key) {
  // A key repeated back to back replaces in place, so a flood of one key
  // (such as empty attributes, all keyed "") takes no extra scratch space.
  if (!keys_.empty() && TextEqual(keys_.back(), key)) {
    std::swap(values_[keys_.size() - 1], values_[keys_.size()]);
    return;
  }
  keys_.push_back(key);
}

Object ObjectBuilder::Build() {
  Object object;
  BuildInto(object);
  return object;
}

bool ObjectBuilder::KeepsLastOrder() const {
  if (!order_has_every_key_ || order_.size() != keys_.size()) return false;
  for (size_t i = 1; i < order_.size(); ++i) {
    if (!TextLess(keys_[order_[i - 1]], keys_[order_[i]])) return false;
  }
  return true;
}

void ObjectBuilder::SortKeys() {
  order_.resize(keys_.size());
  std::iota(order_.begin(), order_.end(), uint32_t{0});
  // Equal keys end up in arrival order, so the last of each run is the one
  // that wins.
  std::sort(order_.begin(), order_.end(), [this](uint32_t a, uint32_t b) {
    const int order = keys_[a].compare(keys_[b]);
    return order != 0 ? order < 0 : a < b;
  });
  size_t unique = 0;
  for (size_t i = 0; i < order_.size(); ++i) {
    if (i + 1 < order_.size() && keys_[order_[i]] == keys_[order_[i + 1]]) continue;
    order_[unique++] = order_[i];
  }
  order_has_every_key_ = unique == order_.size();
  order_.resize(unique);
}

void ObjectBuilder::BuildInto(Object& target) {
  if (!KeepsLastOrder()) SortKeys();
  std::vector<Object::Entry>& entries = target.entries_;
  if (entries.capacity() < order_.size()) entries.reserve(order_.size());
  for (size_t i = 0; i < order_.size(); ++i) {
    const std::string_view key = keys_[order_[i]];
    Value& value = values_[order_[i]];
    if (i < entries.size()) {
      // A refilled map mostly had the same keys: comparing is cheaper than copying.
      if (!TextEqual(entries[i].first, key)) AssignReusing(entries[i].first, key);
      std::swap(entries[i].second, value);
    } else {
      entries.emplace_back(std::string(key), std::move(value));
    }
  }
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(order_.size()), entries.end());
  TrimExcess(entries);
  keys_.clear();
}

}  // namespace kelvra::json
