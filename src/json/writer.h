#pragma once
// The one JSON writer of the program. It appends to a string and places the
// commas, colons and (optionally) two-space indentation itself.
//
// Output rules: "<", ">", "&", U+2028 and U+2029 are escaped; invalid UTF-8
// becomes U+FFFD; floats use the shortest text that reads back to the same
// value, in plain notation unless the magnitude is below 1e-6 or at least
// 1e21. JSON has no number for NaN and the infinities: they are written as
// the strings "NaN", "Infinity" and "-Infinity" (the form OTLP/JSON uses), so
// one such value never costs the rest of the document.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/timestamp.h"
#include "json/value.h"

namespace kelvra::json {

class Writer {
 public:
  explicit Writer(std::string& out, bool indent = false) : out_(out), indent_(indent) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);

  void String(std::string_view s);
  void Int(int64_t v);
  void Uint(uint64_t v);
  void Double(double v);
  void Bool(bool v);
  void Null();
  void Time(Timestamp t);  // RFC 3339 text
  void Write(const Value& v);
  void Write(const Object& o);
  void Write(const AttributeMap& m);  // null when never made
  // Inserts already-encoded JSON as one value.
  void Raw(std::string_view json);
  // Inserts already-encoded members ("a":1,"b":2, without braces) into the
  // open object. Compact output only: the text carries no indentation.
  void RawMembers(std::string_view members);
  bool indenting() const { return indent_; }

  // Key/value shorthands for record writers.
  void Field(std::string_view key, std::string_view v) {
    Key(key);
    String(v);
  }
  void Field(std::string_view key, const char* v) {
    Key(key);
    String(v);
  }
  void Field(std::string_view key, const std::string& v) {
    Key(key);
    String(v);
  }
  void Field(std::string_view key, bool v) {
    Key(key);
    Bool(v);
  }
  void Field(std::string_view key, int v) {
    Key(key);
    Int(v);
  }
  void Field(std::string_view key, int64_t v) {
    Key(key);
    Int(v);
  }
  void Field(std::string_view key, uint64_t v) {
    Key(key);
    Uint(v);
  }
  void Field(std::string_view key, double v) {
    Key(key);
    Double(v);
  }
  void Field(std::string_view key, Timestamp v) {
    Key(key);
    Time(v);
  }
  // Omitted-when-empty fields: nothing is written for "", 0 or false.
  void FieldOmitEmpty(std::string_view key, std::string_view v) {
    if (!v.empty()) Field(key, v);
  }
  void FieldOmitEmpty(std::string_view key, const char* v) { FieldOmitEmpty(key, std::string_view(v)); }
  void FieldOmitEmpty(std::string_view key, const std::string& v) { FieldOmitEmpty(key, std::string_view(v)); }
  void FieldOmitEmpty(std::string_view key, int v) { FieldOmitEmpty(key, int64_t{v}); }
  void FieldOmitEmpty(std::string_view key, int64_t v) {
    if (v != 0) Field(key, v);
  }
  void FieldOmitEmpty(std::string_view key, uint64_t v) {
    if (v != 0) Field(key, v);
  }
  void FieldOmitEmpty(std::string_view key, double v) {
    if (v != 0) Field(key, v);
  }
  void FieldOmitEmpty(std::string_view key, bool v) {
    if (v) Field(key, v);
  }

 private:
  void BeforeValue();
  void Newline();

  std::string& out_;
  bool indent_;
  bool after_key_ = false;
  // One entry per open container: true until its first element is written.
  std::vector<char> first_;  // not vector<bool>: its bit proxies cost on every value
};

// Appends a JSON string literal (with quotes) under the escaping rules above.
void AppendQuoted(std::string& out, std::string_view s);
// Appends the float text rules above; returns false (appending nothing) for
// NaN and infinities.
bool AppendDouble(std::string& out, double v);
// The float text on its own (used where a number becomes display text);
// empty for NaN and infinities.
std::string FormatDouble(double v);
// "NaN", "Infinity" or "-Infinity" for a non-finite value, else empty.
std::string_view NonFiniteName(double v);

// Convenience: a whole Value as JSON text.
std::string ToJson(const Value& v, bool indent = false);

}  // namespace kelvra::json
