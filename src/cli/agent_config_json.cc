/*
 * Parses JSON configuration text into ConfigValue trees and writes them back indented. A
 * recursive-descent Parser moves one cursor through the text and keeps each number as its source
 * text, so values round-trip exactly. Invalid UTF-8 and unpaired surrogates become U+FFFD instead
 * of failing the parse. A Visitor writes each value kind, and Write recurses through nested
 * containers with two spaces per level.
 */
#include "cli/agent_config_json.h"

#include <cstdint>

#include "base/strings.h"
#include "json/writer.h"

namespace kelvra::cli {
namespace {

// Single-pass parser: pos_ only moves forward, except for the one-character step back on a bad
// escape and the restore after an unpaired high surrogate.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  StatusOr<ConfigValue> ParseDocument() {
    SkipSpace();
    ConfigValue value;
    // The top value starts at depth 0, and each object or array adds one level before the depth
    // check.
    RETURN_IF_ERROR(ParseValue(0, &value));
    SkipSpace();
    // Any content after the value is rejected, so "{} x" fails at offset 3.
    if (pos_ < text_.size()) return Unexpected("after top-level value");
    return value;
  }

 private:
  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return text_[pos_]; }

  void SkipSpace() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) ++pos_;
  }

  // Names the offending character, or shows it as a hex byte when it is not printable ASCII, and
  // always gives the current offset. At the end of the text it reports end of input instead.
  Status Unexpected(const char* context) const {
    if (AtEnd()) return Status::Error("unexpected end of JSON input");
    const unsigned char c = static_cast<unsigned char>(Peek());
    const std::string shown = c >= 0x20 && c < 0x7f ? std::string("'") + Peek() + "'" : StrFormat("byte 0x%02x", c);
    return Status::Error(StrFormat("invalid character %s %s at offset %zu", shown.c_str(), context, pos_));
  }

  Status ParseValue(size_t depth, ConfigValue* out) {
    if (AtEnd()) return Unexpected("looking for beginning of value");
    switch (Peek()) {
      // The first character alone picks the value kind. A leading '+', '.' or any letter other
      // than t, f and n is rejected here.
      case '{': return ParseObject(depth + 1, out);
      case '[': return ParseArray(depth + 1, out);
      case '"': {
        std::string s;
        RETURN_IF_ERROR(ParseString(&s));
        *out = ConfigValue(std::move(s));
        return Status::Ok();
      }
      case 't': return ParseLiteral("true", ConfigValue(true), out);
      case 'f': return ParseLiteral("false", ConfigValue(false), out);
      case 'n': return ParseLiteral("null", ConfigValue(), out);
      default:
        if (Peek() == '-' || (Peek() >= '0' && Peek() <= '9')) return ParseNumber(out);
        return Unexpected("looking for beginning of value");
    }
  }

  // Every character of the word must match in order; "tru" at the end fails on the missing 'e'.
  Status ParseLiteral(std::string_view word, ConfigValue value, ConfigValue* out) {
    for (char c : word) {
      if (AtEnd() || Peek() != c)
        return Unexpected(StrFormat("in literal %.*s", int(word.size()), word.data()).c_str());
      ++pos_;
    }
    *out = std::move(value);
    return Status::Ok();
  }

  bool Digit() const { return !AtEnd() && Peek() >= '0' && Peek() <= '9'; }

  // Follows the JSON number grammar without converting the value. "012" consumes only the "0", so
  // the document then fails with "after top-level value". "1.50" is stored and later written as
  // "1.50".
  Status ParseNumber(ConfigValue* out) {
    const size_t start = pos_;
    if (Peek() == '-') ++pos_;
    if (!Digit()) return Unexpected("in numeric literal");
    if (Peek() == '0') {
      ++pos_;
    } else {
      while (Digit()) ++pos_;
    }
    if (!AtEnd() && Peek() == '.') {
      ++pos_;
      if (!Digit()) return Unexpected("after decimal point in numeric literal");
      while (Digit()) ++pos_;
    }
    if (!AtEnd() && (Peek() == 'e' || Peek() == 'E')) {
      ++pos_;
      if (!AtEnd() && (Peek() == '+' || Peek() == '-')) ++pos_;
      if (!Digit()) return Unexpected("in exponent of numeric literal");
      while (Digit()) ++pos_;
    }
    *out = ConfigValue(ConfigValue::Number{std::string(text_.substr(start, pos_ - start))});
    return Status::Ok();
  }

  // Standard UTF-8 encoding for code points up to 0x10FFFF; for example 0xE9 becomes the bytes C3
  // A9.
  static void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // On failure pos_ is left at the first character that is not a hex digit.
  bool Hex4(uint32_t* value) {
    // Builds the value most significant nibble first from exactly four hex digits; "00e9" gives
    // 0xE9.
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) {
      if (pos_ + i >= text_.size()) {
        pos_ += i;
        return false;
      }
      const char c = text_[pos_ + i];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<uint32_t>(c - 'A' + 10);
      } else {
        pos_ += i;
        return false;
      }
    }
    pos_ += 4;
    *value = v;
    return true;
  }

  // Length of the valid UTF-8 sequence at pos_, or 0.
  size_t Utf8Length() const {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text_[pos_ + i]); };
    const size_t left = text_.size() - pos_;
    const unsigned char c = byte(0);
    const auto cont = [&](size_t i) { return i < left && (byte(i) & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
      if (!cont(1) || !cont(2)) return 0;
      if (c == 0xE0 && byte(1) < 0xA0) return 0;   // overlong
      if (c == 0xED && byte(1) >= 0xA0) return 0;  // surrogate
      return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
      if (!cont(1) || !cont(2) || !cont(3)) return 0;
      if (c == 0xF0 && byte(1) < 0x90) return 0;
      if (c == 0xF4 && byte(1) >= 0x90) return 0;
      return 4;
    }
    return 0;
  }

  Status ParseString(std::string* out) {
    // pos_ must be on the opening quote. Decoded text is appended to *out, which the caller passes
    // in empty.
    ++pos_;  // opening quote
    for (;;) {
      if (AtEnd()) return Unexpected("in string literal");
      const unsigned char c = static_cast<unsigned char>(Peek());
      if (c == '"') {
        ++pos_;
        return Status::Ok();
      }
      // Raw control characters such as a literal newline are not allowed inside strings; they must
      // be escaped.
      if (c < 0x20) return Unexpected("in string literal");
      if (c == '\\') {
        ++pos_;
        if (AtEnd()) return Unexpected("in string escape code");
        const char e = Peek();
        ++pos_;
        switch (e) {
          case '"': *out += '"'; break;
          case '\\': *out += '\\'; break;
          case '/': *out += '/'; break;
          case 'b': *out += '\b'; break;
          case 'f': *out += '\f'; break;
          case 'n': *out += '\n'; break;
          case 'r': *out += '\r'; break;
          case 't': *out += '\t'; break;
          case 'u': {
            uint32_t cp;
            if (!Hex4(&cp)) return Unexpected("in \\u hexadecimal character escape");
            if (cp >= 0xD800 && cp < 0xDC00) {
              // A high surrogate counts only with the low one right after it.
              uint32_t low;
              const size_t save = pos_;
              if (text_.substr(pos_, 2) == "\\u" && (pos_ += 2, Hex4(&low)) && low >= 0xDC00 && low < 0xE000) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
              } else {
                pos_ = save;
                cp = 0xFFFD;
              }
            } else if (cp >= 0xDC00 && cp < 0xE000) {
              // A low surrogate with no high surrogate before it is also replaced.
              cp = 0xFFFD;
            }
            AppendUtf8(*out, cp);
            break;
          }
          // Steps back so the error offset points at the unknown escape letter.
          default: --pos_; return Unexpected("in string escape code");
        }
        continue;
      }
      if (c < 0x80) {
        *out += static_cast<char>(c);
        ++pos_;
        continue;
      }
      if (const size_t n = Utf8Length(); n > 0) {
        out->append(text_.substr(pos_, n));
        pos_ += n;
      } else {
        // An invalid byte is replaced one byte at a time, so a lone 0xFF becomes EF BF BD and the
        // parse continues.
        AppendUtf8(*out, 0xFFFD);
        ++pos_;
      }
    }
  }

  Status ParseArray(size_t depth, ConfigValue* out) {
    // The check comes before the bracket is consumed, so the reported offset is the bracket that
    // went too deep.
    if (depth > kConfigJsonMaxDepth) return Status::Error(StrFormat("exceeded max depth at offset %zu", pos_));
    ++pos_;
    ConfigValue::Array items;
    SkipSpace();
    if (!AtEnd() && Peek() == ']') {
      ++pos_;
      *out = ConfigValue(std::move(items));
      return Status::Ok();
    }
    for (;;) {
      SkipSpace();
      ConfigValue item;
      // A trailing comma such as "[1,]" fails here, because ']' cannot begin a value.
      RETURN_IF_ERROR(ParseValue(depth, &item));
      items.push_back(std::move(item));
      SkipSpace();
      if (AtEnd()) return Unexpected("after array element");
      if (Peek() == ',') {
        ++pos_;
        continue;
      }
      if (Peek() == ']') {
        ++pos_;
        *out = ConfigValue(std::move(items));
        return Status::Ok();
      }
      return Unexpected("after array element");
    }
  }

  Status ParseObject(size_t depth, ConfigValue* out) {
    if (depth > kConfigJsonMaxDepth) return Status::Error(StrFormat("exceeded max depth at offset %zu", pos_));
    ++pos_;
    ConfigValue::Object members;
    SkipSpace();
    if (!AtEnd() && Peek() == '}') {
      ++pos_;
      *out = ConfigValue(std::move(members));
      return Status::Ok();
    }
    for (;;) {
      SkipSpace();
      if (AtEnd() || Peek() != '"') return Unexpected("looking for beginning of object key string");
      std::string key;
      RETURN_IF_ERROR(ParseString(&key));
      SkipSpace();
      if (AtEnd() || Peek() != ':') return Unexpected("after object key");
      ++pos_;
      SkipSpace();
      ConfigValue value;
      RETURN_IF_ERROR(ParseValue(depth, &value));
      // If a key appears twice, the later value replaces the earlier one.
      members.insert_or_assign(std::move(key), std::move(value));
      SkipSpace();
      if (AtEnd()) return Unexpected("after object key:value pair");
      if (Peek() == ',') {
        ++pos_;
        continue;
      }
      if (Peek() == '}') {
        ++pos_;
        *out = ConfigValue(std::move(members));
        return Status::Ok();
      }
      return Unexpected("after object key:value pair");
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
};

// Starts a new line indented two spaces per nesting level.
void Indent(std::string& out, size_t level) {
  out += '\n';
  out.append(level * 2, ' ');
}

void Write(std::string& out, const ConfigValue& v, size_t level);

struct Visitor {
  std::string& out;
  size_t level;
  void operator()(std::monostate) const { out += "null"; }
  void operator()(bool b) const { out += b ? "true" : "false"; }
  // The number's original text is written unchanged, keeping its exact spelling.
  void operator()(const ConfigValue::Number& n) const { out += n.text; }
  void operator()(const std::string& s) const { json::AppendQuoted(out, s); }
  void operator()(const ConfigValue::Array& a) const {
    // An empty array is written as "[]" on one line, with no inner line break.
    if (a.empty()) {
      out += "[]";
      return;
    }
    out += '[';
    for (size_t i = 0; i < a.size(); ++i) {
      if (i > 0) out += ',';
      Indent(out, level + 1);
      Write(out, a[i], level + 1);
    }
    Indent(out, level);
    out += ']';
  }
  void operator()(const ConfigValue::Object& o) const {
    if (o.empty()) {
      out += "{}";
      return;
    }
    out += '{';
    bool first = true;
    // Members are written in the Object's own iteration order, each on its own line, followed by a
    // colon and a space.
    for (const auto& [key, value] : o) {
      if (!first) out += ',';
      first = false;
      Indent(out, level + 1);
      json::AppendQuoted(out, key);
      out += ": ";
      Write(out, value, level + 1);
    }
    Indent(out, level);
    out += '}';
  }
};

// Visit dispatches on the value's kind, and containers call back here for each child one level
// deeper.
void Write(std::string& out, const ConfigValue& v, size_t level) { v.Visit(Visitor{out, level}); }

}  // namespace

// Maps the variant index to a phrase for messages. It assumes the alternatives are ordered null,
// bool, number, string, list, object, and any index from 5 up reads as "an object".
const char* ConfigValue::KindName() const {
  switch (data_.index()) {
    case 0: return "null";
    case 1: return "a boolean";
    case 2: return "a number";
    case 3: return "a string";
    case 4: return "a list";
    default: return "an object";
  }
}

StatusOr<ConfigValue> ParseConfigJson(std::string_view text) { return Parser(text).ParseDocument(); }

// The output has no trailing newline; the closing brace or bracket of the top value is the last
// character.
std::string WriteConfigJson(const ConfigValue& value) {
  std::string out;
  Write(out, value, 0);
  return out;
}

}  // namespace kelvra::cli
