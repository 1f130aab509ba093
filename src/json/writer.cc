/*
 * Encodes JSON text. Free functions escape strings and format floats, and Writer streams a
 * document into a caller-owned string as its methods are called. Writer keeps first_, a stack with
 * one flag per open container, plus after_key_. BeforeValue reads both to decide whether a comma,
 * a newline with indentation, or nothing goes before the next token. Calls must nest: each Begin
 * needs its End, and inside an object each value follows a Key.
 */
#include "json/writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace kelvra::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes that end a run of plain text: controls, quote, backslash, the HTML
// characters and every non-ASCII byte (checked for UTF-8 validity).
constexpr auto kSpecial = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  for (int c = 0x80; c < 0x100; ++c) t[c] = true;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = true;
  return t;
}();

// Length of the valid UTF-8 sequence at s[i], or 0 when it is invalid.
size_t ValidUtf8Length(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  size_t len;
  uint32_t cp;
  if (c < 0x80) return 1;
  // Lead bytes C0, C1 and F5 to FF never start a valid sequence, because C0 and C1 only yield
  // overlong two-byte forms, so they fall to the return 0 below.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid, for example a lone C3.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Overlong three-byte forms and UTF-16 surrogates are refused. ED A0 80 decodes to D800, so this
  // returns 0 and AppendQuoted replaces each of its three bytes separately.
  if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
  if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
  return len;
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  size_t plain_start = 0;
  // Plain bytes, including valid multi-byte UTF-8, are never copied one at a time. They collect
  // from plain_start and are appended in one piece just before the next escape or at the end.
  auto flush = [&](size_t upto) {
    if (upto > plain_start) out.append(s.data() + plain_start, upto - plain_start);
  };
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!kSpecial[c]) {
      ++i;
      continue;
    }
    if (c < 0x80) {
      flush(i);
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
      }
      plain_start = ++i;
      continue;
    }
    const size_t len = ValidUtf8Length(s, i);
    // An invalid byte becomes U+FFFD and scanning resumes at the very next byte, so each bad byte
    // gets its own replacement. For C0 AF, both bytes fail and two replacements are written.
    if (len == 0) {
      flush(i);
      out += "\\ufffd";
      plain_start = ++i;
      continue;
    }
    // U+2028 and U+2029 (E2 80 A8 / E2 80 A9) break JavaScript string literals.
    if (len == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      flush(i);
      out += (static_cast<unsigned char>(s[i + 2]) == 0xA8) ? "\\u2028" : "\\u2029";
      i += 3;
      plain_start = i;
      continue;
    }
    i += len;
  }
  flush(s.size());
  out += '"';
}

bool AppendDouble(std::string& out, double v) {
  if (!std::isfinite(v)) return false;
  char buf[64];
  const double abs = std::fabs(v);
  std::to_chars_result res;
  // Zero takes the fixed branch and prints as 0. The lower bound is exclusive and the upper
  // inclusive: 1e-6 prints as 0.000001, while 1e21 prints as 1e+21.
  if (abs != 0 && (abs < 1e-6 || abs >= 1e21)) {
    res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    // "1e-07" is written "1e-7"; positive exponents keep their form ("1e+21").
    std::string text(buf, static_cast<size_t>(res.ptr - buf));
    const size_t n = text.size();
    // Only a two-digit negative exponent with a leading zero matches: 1e-07 becomes 1e-7, while
    // 1e-10 and 5e-324 are left alone.
    if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') text.erase(n - 2, 1);
    out += text;
    return true;
  }
  // Without a precision argument, to_chars writes the shortest digits that read back to v.
  res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, static_cast<size_t>(res.ptr - buf));
  return true;
}

std::string FormatDouble(double v) {
  std::string out;
  AppendDouble(out, v);
  return out;
}

std::string_view NonFiniteName(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  return {};
}

// Indentation is two spaces per open container. EndObject and EndArray pop before calling this, so
// the closing bracket lines up with the line of its opener.
void Writer::Newline() {
  out_ += '\n';
  out_.append(first_.size() * 2, ' ');
}

void Writer::BeforeValue() {
  // A value right after its key takes no separator, because Key already wrote the comma and
  // newline.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (first_.empty()) return;
  if (!first_.back()) out_ += ',';
  first_.back() = false;
  if (indent_) Newline();
}

void Writer::BeginObject() {
  BeforeValue();
  out_ += '{';
  first_.push_back(true);
}

void Writer::EndObject() {
  // A flag that is still true means nothing was written inside, so an empty container stays on one
  // line as {} or [].
  const bool was_empty = first_.back();
  first_.pop_back();
  if (indent_ && !was_empty) Newline();
  out_ += '}';
}

void Writer::BeginArray() {
  BeforeValue();
  out_ += '[';
  first_.push_back(true);
}

void Writer::EndArray() {
  const bool was_empty = first_.back();
  first_.pop_back();
  if (indent_ && !was_empty) Newline();
  out_ += ']';
}

void Writer::Key(std::string_view key) {
  BeforeValue();
  AppendQuoted(out_, key);
  out_ += indent_ ? ": " : ":";
  after_key_ = true;
}

void Writer::String(std::string_view s) {
  BeforeValue();
  AppendQuoted(out_, s);
}

void Writer::Int(int64_t v) {
  BeforeValue();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, static_cast<size_t>(res.ptr - buf));
}

void Writer::Uint(uint64_t v) {
  BeforeValue();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, static_cast<size_t>(res.ptr - buf));
}

void Writer::Double(double v) {
  BeforeValue();
  // Non-finite values become the quoted names, so the surrounding output remains valid JSON.
  if (!AppendDouble(out_, v)) AppendQuoted(out_, NonFiniteName(v));
}

void Writer::Bool(bool v) {
  BeforeValue();
  out_ += v ? "true" : "false";
}

void Writer::Null() {
  BeforeValue();
  out_ += "null";
}

void Writer::Time(Timestamp t) {
  BeforeValue();
  out_ += '"';
  AppendRfc3339(out_, t);
  out_ += '"';
}

void Writer::Raw(std::string_view json) {
  BeforeValue();
  out_.append(json);
}

// Empty text is skipped so that no stray comma appears. Otherwise the whole text counts as a
// single element for comma placement.
void Writer::RawMembers(std::string_view members) {
  if (members.empty()) return;
  BeforeValue();
  out_.append(members);
}

void Writer::Write(const Object& o) {
  BeginObject();
  for (const auto& [k, v] : o) {
    Key(k);
    Write(v);
  }
  EndObject();
}

void Writer::Write(const AttributeMap& m) {
  if (!m) {
    Null();
    return;
  }
  Write(*m);
}

void Writer::Write(const Value& v) {
  switch (v.type()) {
    case Value::Type::kNull: Null(); break;
    case Value::Type::kBool: Bool(v.AsBool()); break;
    case Value::Type::kInt: Int(v.AsInt()); break;
    case Value::Type::kDouble: Double(v.AsDouble()); break;
    case Value::Type::kString: String(v.AsString()); break;
    case Value::Type::kArray:
      BeginArray();
      for (const auto& e : v.AsArray()) Write(e);
      EndArray();
      break;
    case Value::Type::kObject: Write(v.AsObject()); break;
  }
}

std::string ToJson(const Value& v, bool indent) {
  std::string out;
  Writer w(out, indent);
  w.Write(v);
  return out;
}

}  // namespace kelvra::json
