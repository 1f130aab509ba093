/*
 * Stateless URL helpers: percent-decoding, query escaping, query parsing and path cleaning.
 * PathUnescape and QueryUnescape share one decoder that differs only in whether "+" becomes a
 * blank. ParseQuery splits the raw text into pairs, decodes each side with QueryUnescape and adds
 * it to QueryValues, which keeps keys in first-seen order, each with its list of values.
 */
#include "net/url.h"

namespace kelvra::net {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Unescape(std::string_view in, bool plus_is_space, std::string* out) {
  out->clear();
  out->reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      // An escape needs two characters after "%": for "%4", i + 2 is 2 and the size is 2, so
      // decoding fails.
      if (i + 2 >= in.size()) return false;
      int hi = HexValue(in[i + 1]);
      int lo = HexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      // "%41" gives 4 * 16 + 1 = 65, "A"; any byte may result, so "a%2Fb" decodes to "a/b".
      out->push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out->push_back(' ');
    } else {
      out->push_back(c);
    }
  }
  return true;
}

bool IsUnreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

}  // namespace

bool PathUnescape(std::string_view in, std::string* out) { return Unescape(in, false, out); }
bool QueryUnescape(std::string_view in, std::string* out) { return Unescape(in, true, out); }

std::string QueryEscape(std::string_view in) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(in.size());
  for (char c : in) {
    if (IsUnreserved(c)) {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      // Cast to unsigned so a high byte splits into correct nibble indexes; "/" (0x2F) becomes
      // "%2F".
      auto b = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

const std::vector<std::string>* QueryValues::Find(std::string_view key) const {
  // A linear scan over keys in first-seen order; query strings are expected to hold few keys.
  for (const auto& [k, values] : entries_)
    if (k == key) return &values;
  return nullptr;
}

std::string QueryValues::Get(std::string_view key) const {
  const auto* values = Find(key);
  return values && !values->empty() ? values->front() : std::string();
}

std::vector<std::string> QueryValues::GetAll(std::string_view key) const {
  const auto* values = Find(key);
  return values ? *values : std::vector<std::string>();
}

bool QueryValues::Has(std::string_view key) const { return Find(key) != nullptr; }

void QueryValues::Add(std::string key, std::string value) {
  // A repeated key appends to its existing list, so "b=2&b=3" keeps one entry with two values.
  for (auto& [k, values] : entries_) {
    if (k == key) {
      values.push_back(std::move(value));
      return;
    }
  }
  entries_.emplace_back(std::move(key), std::vector<std::string>{std::move(value)});
}

QueryValues ParseQuery(std::string_view raw) {
  QueryValues values;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    // Skips the empty pair produced by "&&" or a trailing "&", and any pair containing ";".
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    std::string key, value;
    // Without "=", substr(0, npos) takes the whole pair as key and the value stays empty.
    if (!QueryUnescape(pair.substr(0, eq), &key)) continue;
    if (eq != std::string_view::npos && !QueryUnescape(pair.substr(eq + 1), &value)) continue;
    values.Add(std::move(key), std::move(value));
  }
  return values;
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return "/";
  // Taken before splitting, because the empty segment after a final "/" is dropped below.
  bool trailing_slash = path.back() == '/';
  std::vector<std::string_view> parts;
  size_t pos = 0;
  // "<=" lets the text after the last slash be handled; pos then becomes size + 1 and the loop
  // ends.
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // ".." at the root has nothing to pop and is dropped, so "/../a" becomes "/a".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (auto part : parts) {
    out.push_back('/');
    out.append(part);
  }
  // No segments left yields "/" without an added trailing slash, so "//" stays "/".
  if (out.empty()) return "/";
  // "/a/b/../" leaves parts ["a"], giving "/a" and then "/a/".
  if (trailing_slash) out.push_back('/');
  return out;
}

}  // namespace kelvra::net
