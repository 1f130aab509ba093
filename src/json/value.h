#pragma once
// The dynamic value used for attribute values and for parsed JSON trees:
// null, boolean, 64-bit integer, 64-bit float, text, list, or a map from text
// to value. Maps keep their keys sorted by byte order, so they write out in
// the order JSON output needs without a sort at write time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/reuse.h"

namespace kelvra::json {

class Value;
class ObjectBuilder;
using Array = std::vector<Value>;

// A map from text to value kept sorted by key (byte order). Small and
// contiguous: attribute maps rarely hold more than a few dozen entries.
class Object {
 public:
  using Entry = std::pair<std::string, Value>;
  using const_iterator = std::vector<Entry>::const_iterator;

  Object() = default;

  // Inserts or replaces (a later write of the same key wins).
  void Set(std::string key, Value value);
  const Value* Find(std::string_view key) const;
  Value* Find(std::string_view key);
  bool Contains(std::string_view key) const { return Find(key) != nullptr; }
  bool Erase(std::string_view key);

  // Defined below Value, which must be complete first.
  size_t size() const;
  bool empty() const;
  void reserve(size_t n);
  const_iterator begin() const;
  const_iterator end() const;

  bool operator==(const Object& other) const;

 private:
  friend class ObjectBuilder;  // fills entries_ already sorted
  std::vector<Entry> entries_;
};

class Value {
 public:
  enum class Type { kNull, kBool, kInt, kDouble, kString, kArray, kObject };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  Value(int v) : data_(static_cast<int64_t>(v)) {}
  Value(int64_t v) : data_(v) {}
  Value(double v) : data_(v) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Object o) : data_(std::move(o)) {}

  Type type() const { return static_cast<Type>(data_.index()); }
  bool IsNull() const { return type() == Type::kNull; }
  bool IsBool() const { return type() == Type::kBool; }
  bool IsInt() const { return type() == Type::kInt; }
  bool IsDouble() const { return type() == Type::kDouble; }
  bool IsNumber() const { return IsInt() || IsDouble(); }
  bool IsString() const { return type() == Type::kString; }
  bool IsArray() const { return type() == Type::kArray; }
  bool IsObject() const { return type() == Type::kObject; }

  // Accessors: callers check the type first.
  bool AsBool() const { return std::get<bool>(data_); }
  int64_t AsInt() const { return std::get<int64_t>(data_); }
  double AsDouble() const { return std::get<double>(data_); }
  const std::string& AsString() const { return std::get<std::string>(data_); }
  std::string& AsString() { return std::get<std::string>(data_); }
  // Makes this a text value, reusing the memory of the text it already holds
  // unless that is far larger than needed.
  void AssignString(std::string_view s) {
    if (auto* text = std::get_if<std::string>(&data_)) {
      AssignReusing(*text, s);
    } else {
      data_.emplace<std::string>(s);
    }
  }
  const Array& AsArray() const { return std::get<Array>(data_); }
  Array& AsArray() { return std::get<Array>(data_); }
  const Object& AsObject() const { return std::get<Object>(data_); }
  Object& AsObject() { return std::get<Object>(data_); }

  // A number of either kind as a float; nullopt for anything else.
  std::optional<double> ToNumber() const;
  // Member lookup on an object; nullptr when this is not an object or lacks the key.
  const Value* Get(std::string_view key) const;

  bool operator==(const Value& other) const { return data_ == other.data_; }

 private:
  std::variant<std::monostate, bool, int64_t, double, std::string, Array, Object> data_;
};

inline size_t Object::size() const { return entries_.size(); }
inline bool Object::empty() const { return entries_.empty(); }
inline void Object::reserve(size_t n) { entries_.reserve(n); }
inline Object::const_iterator Object::begin() const { return entries_.begin(); }
inline Object::const_iterator Object::end() const { return entries_.end(); }

// Attribute maps are converted once per OTLP resource and shared by every
// record of that resource, so stored records hold them by shared pointer.
// A null pointer is a map that was never made (written as JSON null).
using AttributeMap = std::shared_ptr<const Object>;

// The map itself is made non-const, so that its last owner may refill it in
// place (ingestion reuses the maps of overwritten records).
inline AttributeMap MakeAttributes(Object o) { return std::make_shared<Object>(std::move(o)); }

}  // namespace kelvra::json
