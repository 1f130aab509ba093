/*
 * Single-pass readers for OTLP/JSON requests that work straight on the request bytes through a
 * Cursor, which holds the read position, the end, the nesting depth and a buffer for unescaped
 * strings. Strings are scanned quickly and become views into the request unless they hold escapes,
 * which are written into that buffer. Numbers are typed as the tree reader's parser types them,
 * and the integer, float, enum, time and id readers build on them. AnyValue, KeyValue, resource
 * and scope readers sit on top and share NestedListBuilders by depth. Each reader returns false on
 * anything it does not handle, so the whole request can be decoded again by the tree reader.
 */
#include "otlp/json_stream.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "otlp/base64.h"
#include "otlp/json_common.h"
#include "otlp/json_number_text.h"

namespace kelvra::otlp::jsonstream {
namespace {

using namespace jsonnames;

// Nesting beyond this is left to the tree reader, whose parser refuses
// documents deeper than 512.
constexpr int kMaxNesting = 500;
// Requests up to this size unescape into a buffer the thread keeps.
constexpr size_t kKeptSpaceLimit = size_t{1} << 20;

// The bytes that end the quick scan of a string: the closing quote, a
// backslash, control characters (invalid unescaped) and non-ASCII bytes
// (checked as UTF-8).
constexpr std::array<bool, 256> kStringStop = [] {
  std::array<bool, 256> stop{};
  // Every byte below 0x20, the quote, the backslash and every byte from 0x80 stops the scan: 0x1F
  // and 0xC3 stop it, 'a' does not.
  for (int b = 0; b < 256; ++b) stop[static_cast<size_t>(b)] = b < 0x20 || b == '"' || b == '\\' || b >= 0x80;
  return stop;
}();

// The unsigned wrap turns characters below '0' into huge values, so one comparison checks both
// bounds: '/' gives -1, which becomes UINT_MAX.
bool IsDigit(char c) { return static_cast<unsigned>(c - '0') <= 9; }

// The length of the valid UTF-8 sequence at `p` (which starts with a
// non-ASCII byte), or 0 when it is not one: no overlong forms, no
// surrogates, nothing beyond U+10FFFF.
size_t Utf8SequenceLength(const char* p, const char* end) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(p[i]); };
  // Each continuation byte is checked against `end`, so a sequence cut off by the end of the input
  // gives 0; lo and hi narrow the allowed range of the second byte.
  const auto continuation = [&](size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return p + i < end && byte(i) >= lo && byte(i) <= hi;
  };
  const unsigned lead = byte(0);
  // C0 and C1 would only start overlong two-byte forms, so they are rejected; "é" as C3 A9 gives
  // 2.
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  // After E0 a second byte below A0 would encode a code point under U+0800 in three bytes, which
  // is overlong.
  if (lead == 0xE0) return continuation(1, 0xA0) && continuation(2) ? 3 : 0;
  if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) return continuation(1) && continuation(2) ? 3 : 0;
  // After ED a second byte above 9F would encode a surrogate, U+D800 to U+DFFF.
  if (lead == 0xED) return continuation(1, 0x80, 0x9F) && continuation(2) ? 3 : 0;
  if (lead == 0xF0) return continuation(1, 0x90) && continuation(2) && continuation(3) ? 4 : 0;
  if (lead >= 0xF1 && lead <= 0xF3) return continuation(1) && continuation(2) && continuation(3) ? 4 : 0;
  // After F4 a second byte above 8F would go beyond U+10FFFF.
  if (lead == 0xF4) return continuation(1, 0x80, 0x8F) && continuation(2) && continuation(3) ? 4 : 0;
  return 0;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The rest of a string from `p` (inside it, at its first backslash), written
// unescaped after the plain bytes [start, p). Surrogate escapes are left to
// the tree reader.
bool ReadEscapedString(Cursor& c, const char* start, const char* p, std::string_view& out) {
  char* const begin = c.UnescapeSpace();
  const size_t plain = static_cast<size_t>(p - start);
  std::memcpy(begin, start, plain);
  char* dst = begin + plain;
  while (p < c.end) {
    const unsigned char ch = static_cast<unsigned char>(*p);
    if (ch == '"') {
      out = std::string_view(begin, static_cast<size_t>(dst - begin));
      c.UsedUnescapeSpace(dst);
      c.pos = p + 1;
      SkipSpace(c);
      return true;
    }
    // Raw control characters are invalid inside JSON strings.
    if (ch < 0x20) return false;
    if (ch >= 0x80) {
      const size_t n = Utf8SequenceLength(p, c.end);
      if (n == 0) return false;
      std::memcpy(dst, p, n);
      dst += n;
      p += n;
      continue;
    }
    if (ch != '\\') {
      *dst++ = static_cast<char>(ch);
      ++p;
      continue;
    }
    // A backslash as the last byte of the input has nothing to escape.
    if (++p == c.end) return false;
    switch (*p) {
      case '"': *dst++ = '"'; break;
      case '\\': *dst++ = '\\'; break;
      case '/': *dst++ = '/'; break;
      case 'b': *dst++ = '\b'; break;
      case 'f': *dst++ = '\f'; break;
      case 'n': *dst++ = '\n'; break;
      case 'r': *dst++ = '\r'; break;
      case 't': *dst++ = '\t'; break;
      case 'u': {
        // The 'u' and its four hex digits must all be before the end.
        if (c.end - p < 5) return false;
        unsigned code = 0;
        for (int i = 1; i <= 4; ++i) {
          const int digit = HexValue(p[i]);
          if (digit < 0) return false;
          code = code * 16 + static_cast<unsigned>(digit);
        }
        if (code >= 0xD800 && code <= 0xDFFF) return false;
        if (code < 0x80) {
          *dst++ = static_cast<char>(code);
        } else if (code < 0x800) {
          *dst++ = static_cast<char>(0xC0 | (code >> 6));
          *dst++ = static_cast<char>(0x80 | (code & 0x3F));
        } else {
          *dst++ = static_cast<char>(0xE0 | (code >> 12));
          *dst++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
          *dst++ = static_cast<char>(0x80 | (code & 0x3F));
        }
        // Together with the ++p below, this moves past the last of the four hex digits.
        p += 4;
        break;
      }
      default: return false;
    }
    ++p;
  }
  // The input ended before the closing quote.
  return false;
}

// A JSON number as the tree reader's parser types it: integers that fit 64
// signed bits, larger ones that fit 64 unsigned bits, and floats (with a
// fraction or an exponent).
struct Number {
  // Only the field that matches `kind` holds the number.
  enum class Kind { kInt64, kUint64, kDouble } kind;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
};

// Follows the JSON number grammar: no leading '+', no leading zeros such as "01", and "1." or "1e"
// fail. On failure c.pos is unchanged, since only the local p moves.
bool ReadNumber(Cursor& c, Number& n) {
  const char* const start = c.pos;
  const char* p = start;
  const bool negative = p < c.end && *p == '-';
  if (negative) ++p;
  const char* const digits = p;
  uint64_t value = 0;
  while (p < c.end && IsDigit(*p)) value = value * 10 + static_cast<uint64_t>(*p++ - '0');
  const size_t digit_count = static_cast<size_t>(p - digits);
  // A lone "-" has no digits, and "00" has a leading zero; "0" alone is accepted.
  if (digit_count == 0 || (*digits == '0' && digit_count > 1)) return false;
  bool is_float = false;
  if (p < c.end && *p == '.') {
    is_float = true;
    const char* fraction = ++p;
    while (p < c.end && IsDigit(*p)) ++p;
    if (p == fraction) return false;
  }
  if (p < c.end && (*p == 'e' || *p == 'E')) {
    is_float = true;
    ++p;
    if (p < c.end && (*p == '+' || *p == '-')) ++p;
    const char* exponent = p;
    while (p < c.end && IsDigit(*p)) ++p;
    if (p == exponent) return false;
  }
  if (is_float) {
    n.kind = Number::Kind::kDouble;
    const auto [ptr, ec] = std::from_chars(start, p, n.d);
    // Values beyond the float range, or rounded to zero, are left to the
    // tree reader's parser.
    if (ec != std::errc() || ptr != p || !std::isfinite(n.d)) return false;
  } else if (negative) {
    // At most 19 digits, down to -2^63.
    if (digit_count > 19 || value > uint64_t{1} << 63) return false;
    n.kind = Number::Kind::kInt64;
    // Two's complement negation in unsigned arithmetic: "-5" gives 2^64 - 5, which becomes -5, and
    // 2^63 becomes INT64_MIN without signed overflow.
    n.i = static_cast<int64_t>(~value + 1);
  } else {
    // At most 20 digits; the sum above wraps for 20-digit values beyond
    // 2^64, which then come out smaller than any 20-digit number above
    // 2^63 - 1.
    if (digit_count > 20 || (digit_count == 20 && (*digits != '1' || value <= uint64_t{INT64_MAX}))) return false;
    // 9223372036854775807 stays kInt64 and 9223372036854775808 becomes kUint64;
    // 18446744073709551616 wraps to 0 and was already refused above.
    if (value > uint64_t{INT64_MAX}) {
      n.kind = Number::Kind::kUint64;
      n.u = value;
    } else {
      n.kind = Number::Kind::kInt64;
      n.i = static_cast<int64_t>(value);
    }
  }
  c.pos = p;
  SkipSpace(c);
  return true;
}

// Both only look at the next byte and are false at the end of the input.
bool StartsNumber(const Cursor& c) { return c.pos < c.end && (*c.pos == '-' || IsDigit(*c.pos)); }
bool StartsString(const Cursor& c) { return c.pos < c.end && *c.pos == '"'; }

// Compares raw bytes, skips white space after a match and leaves the cursor in place on a
// mismatch.
bool ConsumeWord(Cursor& c, std::string_view word) {
  if (static_cast<size_t>(c.end - c.pos) < word.size() || std::memcmp(c.pos, word.data(), word.size()) != 0) {
    return false;
  }
  c.pos += word.size();
  SkipSpace(c);
  return true;
}

// Quoted integers go through the text parser shared with the tree reader; bare ones are checked
// against T's range. Into an int32_t, 3000000000 fails, while a bare 1e3 is read as a float and
// then accepted as 1000.
template <typename T>
bool ReadInteger(Cursor& c, T& out) {
  if (StartsString(c)) {
    std::string_view text;
    return ReadString(c, text) && jsonin::ParseIntegerText(text, out);
  }
  Number n;
  if (!StartsNumber(c) || !ReadNumber(c, n)) return false;
  switch (n.kind) {
    case Number::Kind::kInt64:
      // The upper bound is compared as uint64_t because the maximum of uint64_t does not fit in
      // int64_t; for unsigned T the lower bound 0 turns away every negative value.
      if (n.i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
          (n.i > 0 && static_cast<uint64_t>(n.i) > static_cast<uint64_t>(std::numeric_limits<T>::max()))) {
        return false;
      }
      out = static_cast<T>(n.i);
      return true;
    case Number::Kind::kUint64:
      if (n.u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
      out = static_cast<T>(n.u);
      return true;
    case Number::Kind::kDouble: return jsonin::IntegralDouble(n.d, out);
  }
  return false;
}

// The "values" list of an ArrayValue or KeyValueList: fn(Cursor&) for each
// element of the first such member; later ones are only checked.
template <typename Fn>
bool ForEachListValue(Cursor& c, Fn&& fn) {
  bool found = false;
  return ForEachMember(c, [&](std::string_view key, Cursor& member) {
    if (found || !kValues.Matches(key)) return SkipValid(member);
    found = true;
    return ForEachElement(member, fn);
  });
}

// Consumes `text` if the cursor is at it.
bool ConsumeText(Cursor& c, std::string_view text) {
  // Unlike ConsumeWord it skips no white space afterwards, so the fixed templates below only match
  // compact text.
  if (static_cast<size_t>(c.end - c.pos) < text.size() || std::memcmp(c.pos, text.data(), text.size()) != 0) {
    return false;
  }
  c.pos += text.size();
  return true;
}

// The KeyValue form SDKs write, without white space and with a scalar
// value: {"key":"k","value":{"stringValue":"v"}} (or intValue, doubleValue,
// boolValue), read without the general member loop. False, with the cursor
// back where it was, for anything else.
bool ReadPlainKeyValue(Cursor& c, json::ObjectBuilder& out) {
  const Cursor::Mark start = c.Here();
  std::string_view key;
  if (ConsumeText(c, R"({"key":)") && ReadString(c, key) && ConsumeText(c, R"(,"value":{)")) {
    json::Value& item = out.NextValue();
    bool read = false;
    std::string_view s;
    int64_t i;
    double d;
    bool b;
    if (ConsumeText(c, R"("stringValue":)")) {
      read = ReadString(c, s);
      if (read) item.AssignString(s);
    } else if (ConsumeText(c, R"("intValue":)")) {
      read = ReadInt64(c, i);
      if (read) item = i;
    } else if (ConsumeText(c, R"("doubleValue":)")) {
      read = ReadDouble(c, d);
      if (read) item = d;
    } else if (ConsumeText(c, R"("boolValue":)")) {
      read = ReadBool(c, b);
      if (read) item = b;
    }
    // The value object and the KeyValue must both close right here, so
    // {"key":"a","value":{"intValue":"5"}} is read as a → 5, while any further member makes the
    // whole fast path fail.
    if (read && ConsumeText(c, "}}")) {
      SkipSpace(c);
      out.Commit(key);
      return true;
    }
  }
  // The general path then reads the KeyValue again from its opening brace.
  c.RestartAt(start);
  return false;
}

bool ReadKeyValue(Cursor& c, BytesText bytes_text, int depth, json::ObjectBuilder& out, NestedListBuilders& lists) {
  // The value is read at `depth`, which ReadAnyValue bounds.
  if (depth <= kMaxValueDepth && ReadPlainKeyValue(c, out)) return true;
  // Members may come in any order; a KeyValue without "key" is committed with an empty key.
  std::string_view key;
  json::Value& item = out.NextValue();
  bool set = false;
  const bool read = ForEachMember(c, [&](std::string_view name, Cursor& member) {
    if (kKey.Matches(name)) return ReadString(member, key);
    if (kValue.Matches(name)) {
      set = false;  // a repeated "value" replaces the earlier one
      return ReadAnyValue(member, bytes_text, depth, item, set, lists);
    }
    return SkipValid(member);
  });
  if (!read) return false;
  // A value that is absent or null becomes null, so a reused slot does not keep an older value.
  if (!set) item = nullptr;
  out.Commit(key);
  return true;
}

bool ReadKeyValueList(Cursor& c, BytesText bytes_text, int depth, json::Value& out, NestedListBuilders& lists) {
  // Nested lists are read at depth + 1 and take the builder of their own depth instead of this
  // one.
  json::ObjectBuilder& builder = lists.AtDepth(depth);
  const bool read =
      ForEachListValue(c, [&](Cursor& kv) { return ReadKeyValue(kv, bytes_text, depth, builder, lists); });
  if (!read) return false;
  // An object already held by `out` is reused rather than replaced.
  if (!out.IsObject()) out = json::Object();
  builder.BuildInto(out.AsObject());
  return true;
}

bool ReadArrayValue(Cursor& c, BytesText bytes_text, int depth, json::Value& out, NestedListBuilders& lists) {
  // The slots of an array already held by `out` are overwritten in order, and new ones are added
  // only past the end.
  if (!out.IsArray()) out = json::Array();
  json::Array& list = out.AsArray();
  size_t used = 0;
  const bool read = ForEachListValue(c, [&](Cursor& element) {
    if (used == list.size()) list.emplace_back();
    json::Value& item = list[used++];
    bool set = false;
    if (!ReadAnyValue(element, bytes_text, depth, item, set, lists)) return false;
    if (!set) item = nullptr;
    return true;
  });
  if (!read) return false;
  // Drops the slots left over from a longer earlier list: a reused list of 5 read from 2 values
  // ends with 2.
  list.resize(used);
  TrimExcess(list);
  return true;
}

}  // namespace

// Leading white space is skipped so that the first read starts at a token.
Cursor::Cursor(std::string_view request) : pos(request.data()), end(request.data() + request.size()), text(request) {
  SkipSpace(*this);
}

// The buffer is chosen on first use. Requests up to 1 MiB share one buffer per thread, allocated
// once, so strings unescaped into it point into memory that the next Cursor on the same thread
// writes over. Larger requests get a buffer of the request's size, owned by this cursor.
char* Cursor::UnescapeSpace() {
  if (unescaped_ == nullptr) {
    if (text.size() <= kKeptSpaceLimit) {
      thread_local std::unique_ptr<char[]> kept(new char[kKeptSpaceLimit]);
      unescaped_ = kept.get();
    } else {
      own_space_.reset(new char[text.size()]);
      unescaped_ = own_space_.get();
    }
  }
  return unescaped_;
}

// Only the four white-space bytes of JSON are skipped.
void SkipSpaceSlow(Cursor& c) {
  while (c.pos < c.end && (*c.pos == ' ' || *c.pos == '\n' || *c.pos == '\r' || *c.pos == '\t')) ++c.pos;
}

bool ConsumeNull(Cursor& c) { return ConsumeWord(c, "null"); }

// Returns false past 500 levels, which leaves deep documents to the tree reader.
bool EnterNested(Cursor& c) { return ++c.depth <= kMaxNesting; }

// Unknown members are validated while they are skipped, so malformed JSON in them still makes the
// read fail.
bool SkipValid(Cursor& c) {
  if (c.pos == c.end) return false;
  switch (*c.pos) {
    case '{': return ForEachMember(c, [](std::string_view, Cursor& member) { return SkipValid(member); });
    case '[': return ForEachElement(c, [](Cursor& element) { return SkipValid(element); });
    case '"': {
      std::string_view text;
      return ReadString(c, text);
    }
    case 't':
    case 'f': {
      bool b;
      return ReadBool(c, b);
    }
    case 'n': return IsNull(c);
    default: {
      Number n;
      return StartsNumber(c) && ReadNumber(c, n);
    }
  }
}

// The table loop stops only at the special bytes. A string without escapes becomes a view into the
// request itself, with no copy.
bool ReadStringSlow(Cursor& c, std::string_view& out) {
  if (!StartsString(c)) return false;
  const char* const start = c.pos + 1;
  const char* p = start;
  for (;;) {
    while (p < c.end && !kStringStop[static_cast<unsigned char>(*p)]) ++p;
    if (p == c.end) return false;
    const unsigned char ch = static_cast<unsigned char>(*p);
    if (ch == '"') {
      out = std::string_view(start, static_cast<size_t>(p - start));
      c.pos = p + 1;
      SkipSpace(c);
      return true;
    }
    // From the first backslash on, the string is written out unescaped, starting with the plain
    // bytes already scanned.
    if (ch == '\\') return ReadEscapedString(c, start, p, out);
    if (ch < 0x20) return false;
    // A non-ASCII byte must start a valid UTF-8 sequence, which is then skipped whole.
    const size_t n = Utf8SequenceLength(p, c.end);
    if (n == 0) return false;
    p += n;
  }
}

bool ReadBool(Cursor& c, bool& out) {
  if (ConsumeWord(c, "true")) {
    out = true;
    return true;
  }
  // `out` is also false when neither word matches.
  out = false;
  return ConsumeWord(c, "false");
}

bool ReadInt64(Cursor& c, int64_t& out) { return ReadInteger(c, out); }
bool ReadUint64(Cursor& c, uint64_t& out) { return ReadInteger(c, out); }
bool ReadInt32(Cursor& c, int32_t& out) { return ReadInteger(c, out); }
bool ReadUint32(Cursor& c, uint32_t& out) { return ReadInteger(c, out); }

// Bare integers are converted to double, so uint64_t values above 2^53 may be rounded; "NaN" and
// "Infinity" are accepted only as strings.
bool ReadDouble(Cursor& c, double& out) {
  if (StartsString(c)) {
    std::string_view text;
    return ReadString(c, text) && jsonin::ParseDoubleText(text, out);
  }
  Number n;
  if (!StartsNumber(c) || !ReadNumber(c, n)) return false;
  switch (n.kind) {
    case Number::Kind::kInt64: out = static_cast<double>(n.i); return true;
    case Number::Kind::kUint64: out = static_cast<double>(n.u); return true;
    case Number::Kind::kDouble: out = n.d; return true;
  }
  return false;
}

// A string must equal a name exactly, with case: "SPAN_KIND_SERVER" gives 2. A number is taken as
// any int32_t, even one beyond the names.
bool ReadEnum(Cursor& c, std::span<const std::string_view> names, int32_t& out) {
  if (!StartsString(c)) return ReadInt32(c, out);
  std::string_view text;
  if (!ReadString(c, text)) return false;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) {
      out = static_cast<int32_t>(i);
      return true;
    }
  }
  return false;
}

// Times are read as unsigned nanoseconds, so negative values fail.
bool ReadTime(Cursor& c, Timestamp& out) {
  uint64_t nanos = 0;
  if (!ReadUint64(c, nanos)) return false;
  out = Timestamp::FromUnixNanosUnsigned(nanos);
  return true;
}

// An empty string clears the id; otherwise the text must have exactly two hex digits per byte, for
// example 16 digits for an 8-byte span id.
bool ReadId(Cursor& c, size_t size, std::string& out) {
  std::string_view text;
  if (!ReadString(c, text)) return false;
  if (text.empty()) {
    out.clear();
    return true;
  }
  return text.size() == size * 2 && jsonin::AssignLowerHexId(text, out);
}

// Every recognised member writes over `out`, so the last one wins. Unknown members are skipped
// without setting `set`, and a null value returns true with `set` unchanged.
bool ReadAnyValue(Cursor& c, BytesText bytes_text, int depth, json::Value& out, bool& set, NestedListBuilders& lists) {
  if (depth > kMaxValueDepth) return false;
  if (IsNull(c)) return true;
  return ForEachMember(c, [&](std::string_view key, Cursor& member) {
    if (kStringValue.Matches(key)) {
      std::string_view s;
      if (!ReadString(member, s)) return false;
      out.AssignString(s);
    } else if (kBoolValue.Matches(key)) {
      bool b;
      if (!ReadBool(member, b)) return false;
      out = b;
    } else if (kIntValue.Matches(key)) {
      int64_t i;
      if (!ReadInt64(member, i)) return false;
      out = i;
    } else if (kDoubleValue.Matches(key)) {
      double d;
      if (!ReadDouble(member, d)) return false;
      out = d;
    } else if (kArrayValue.Matches(key)) {
      if (!ReadArrayValue(member, bytes_text, depth + 1, out, lists)) return false;
    } else if (kKvlistValue.Matches(key)) {
      if (!ReadKeyValueList(member, bytes_text, depth + 1, out, lists)) return false;
    } else if (kBytesValue.Matches(key)) {
      std::string_view text;
      std::string raw;
      // The bytes are decoded from base64 and written again as hex or as base64, depending on
      // bytes_text.
      if (!ReadString(member, text) || !Base64Decode(text, raw)) return false;
      if (bytes_text == BytesText::kHex) {
        if (!out.IsString()) out = std::string();
        AssignHexText(raw, out.AsString());
      } else {
        out = Base64Encode(raw);
      }
    } else {
      return SkipValid(member);
    }
    set = true;
    return true;
  });
}

bool ReadKeyValues(Cursor& c, BytesText bytes_text, int depth, json::ObjectBuilder& out, NestedListBuilders& lists) {
  return ForEachElement(c, [&](Cursor& kv) { return ReadKeyValue(kv, bytes_text, depth, out, lists); });
}

// Only "attributes" is read, with bytes as hex and at depth 0, using list builders local to this
// call.
bool ReadResourceContext(Cursor& c, json::ObjectBuilder& attributes) {
  NestedListBuilders lists;
  return ForEachMember(c, [&](std::string_view key, Cursor& member) {
    if (kAttributes.Matches(key)) return ReadKeyValues(member, BytesText::kHex, 0, attributes, lists);
    return SkipValid(member);
  });
}

// Name and version are copied because the views may point into the per-thread unescape buffer.
bool ReadScopeContext(Cursor& c, records::Scope& scope) {
  return ForEachMember(c, [&](std::string_view key, Cursor& member) {
    std::string_view text;
    if (kName.Matches(key)) {
      if (!ReadString(member, text)) return false;
      scope.name.assign(text);
    } else if (kVersion.Matches(key)) {
      if (!ReadString(member, text)) return false;
      scope.version.assign(text);
    } else {
      return SkipValid(member);
    }
    return true;
  });
}

}  // namespace kelvra::otlp::jsonstream
