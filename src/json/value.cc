/*
 * Implements the sorted-vector map behind Object and two Value helpers. Set, Find and Erase all
 * binary-search entries_ with std::lower_bound, which gives correct answers only while entries_
 * stays sorted by key.
 */
#include "json/value.h"

#include <algorithm>

namespace kelvra::json {
namespace {

// Compares an entry's key with a bare string_view, so lower_bound can search without building an
// Entry.
struct KeyLess {
  bool operator()(const Object::Entry& e, std::string_view key) const { return std::string_view(e.first) < key; }
};

}  // namespace

void Object::Set(std::string key, Value value) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), std::string_view(key), KeyLess{});
  if (it != entries_.end() && it->first == key) {
    it->second = std::move(value);
    return;
  }
  // Inserting at the lower-bound position keeps the order, but every later entry shifts, so each
  // insert costs linear time.
  entries_.emplace(it, std::move(key), std::move(value));
}

const Value* Object::Find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key, KeyLess{});
  if (it != entries_.end() && it->first == key) return &it->second;
  return nullptr;
}

Value* Object::Find(std::string_view key) { return const_cast<Value*>(static_cast<const Object*>(this)->Find(key)); }

bool Object::Erase(std::string_view key) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key, KeyLess{});
  if (it == entries_.end() || it->first != key) return false;
  entries_.erase(it);
  return true;
}

// Both sides are sorted, so two maps holding the same pairs compare equal whatever order they were
// filled in.
bool Object::operator==(const Object& other) const { return entries_ == other.entries_; }

std::optional<double> Value::ToNumber() const {
  if (IsInt()) return static_cast<double>(AsInt());
  if (IsDouble()) return AsDouble();
  return std::nullopt;
}

const Value* Value::Get(std::string_view key) const {
  if (!IsObject()) return nullptr;
  return AsObject().Find(key);
}

}  // namespace kelvra::json
