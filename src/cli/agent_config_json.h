#pragma once
// A JSON document as an agent's configuration file holds it, read and
// written back by the install command. Unlike json::Value it keeps every
// number exactly as it was written ("1e400", "12345678901234567890", "1.50"),
// so rewriting a user's file never changes a value that kelvra does not own.
//
// Parsing is strict RFC 8259 (no comments, no trailing commas); a later
// duplicate key replaces the earlier one; invalid UTF-8 inside strings
// becomes U+FFFD. Output is indented by two blanks with object keys in byte
// order, "<", ">" and "&" escaped, and no trailing line break.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/status.h"

namespace kelvra::cli {

class ConfigValue {
 public:
  struct Number {
    std::string text;  // as written, already checked to be a JSON number
    bool operator==(const Number&) const = default;
  };
  using Array = std::vector<ConfigValue>;
  using Object = std::map<std::string, ConfigValue, std::less<>>;

  ConfigValue() = default;  // null
  ConfigValue(bool b) : data_(b) {}
  ConfigValue(Number n) : data_(std::move(n)) {}
  ConfigValue(std::string s) : data_(std::move(s)) {}
  ConfigValue(const char* s) : data_(std::string(s)) {}
  ConfigValue(Array a) : data_(std::move(a)) {}
  ConfigValue(Object o) : data_(std::move(o)) {}

  bool IsNull() const { return std::holds_alternative<std::monostate>(data_); }
  bool IsString() const { return std::holds_alternative<std::string>(data_); }
  bool IsObject() const { return std::holds_alternative<Object>(data_); }
  bool IsArray() const { return std::holds_alternative<Array>(data_); }
  const std::string& AsString() const { return std::get<std::string>(data_); }
  const Object& AsObject() const { return std::get<Object>(data_); }
  Object& AsObject() { return std::get<Object>(data_); }
  const Array& AsArray() const { return std::get<Array>(data_); }

  // "an object", "a list", "a string", "a number", "a boolean", "null":
  // for messages about a value of the wrong kind.
  const char* KindName() const;

  template <typename Fn>
  decltype(auto) Visit(Fn&& fn) const {
    return std::visit(std::forward<Fn>(fn), data_);
  }

  bool operator==(const ConfigValue&) const = default;

 private:
  std::variant<std::monostate, bool, Number, std::string, Array, Object> data_;
};

inline constexpr size_t kConfigJsonMaxDepth = 1000;

// Errors describe the first problem with its byte offset
// ("invalid character '}' looking for beginning of value at offset 12",
// "unexpected end of JSON input").
StatusOr<ConfigValue> ParseConfigJson(std::string_view text);

std::string WriteConfigJson(const ConfigValue& value);

}  // namespace kelvra::cli
