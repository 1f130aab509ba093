#pragma once
// A single-pass OTLP/JSON reader: it decodes the records straight from the
// text, without building a tree of the document first (which took about a
// third of the tree reader's time), and it reads strings in place. It handles
// the requests senders write: the resource and scope of an entry before its
// item list, each list key once. Anything else (invalid JSON, any decode
// error, a resource or scope after its items, a list key given twice, rare
// forms such as surrogate escapes or numbers beyond the float range) makes
// it give up: its readers return false and the caller decodes the request
// again with the tree reader (json_common.h), which decides the result and
// words the error. So this reader must never accept what the tree reader
// refuses nor decode anything differently; every value it does not use is
// still checked to be valid JSON.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/reuse.h"
#include "base/timestamp.h"
#include "json/object_builder.h"
#include "json/value.h"
#include "otlp/convert.h"
#include "otlp/json_field_names.h"
#include "otlp/nested_list_builders.h"
#include "records/records.h"

namespace kelvra::otlp::jsonstream {

using jsonin::FieldName;
using jsonin::SignalFields;

// The reader's place in the request text. Every reader starts at a value,
// consumes it with the white space after it, and returns false when the
// text there is not what it reads (the cursor is then of no further use).
class Cursor {
 public:
  // `text` and the strings read from it must outlive the cursor's use.
  explicit Cursor(std::string_view text);

  const char* pos;
  const char* end;
  int depth = 0;  // of the objects and arrays the cursor is inside
  std::string_view text;

  // Where the next string that holds escapes is written unescaped, after
  // the ones before it (so that their views stay valid). The room is as
  // large as the text, since unescaping only shrinks, and is taken at the
  // first escape.
  char* UnescapeSpace();
  void UsedUnescapeSpace(char* end) { unescaped_ = end; }
  // A place in the text, to go back to and read what follows it again
  // differently; the strings unescaped after it are dropped.
  struct Mark {
    const char* pos;
    int depth;
    char* unescaped;
  };
  Mark Here() const { return {pos, depth, unescaped_}; }
  void RestartAt(const Mark& mark) {
    pos = mark.pos;
    depth = mark.depth;
    unescaped_ = mark.unescaped;
  }

 private:
  char* unescaped_ = nullptr;
  std::unique_ptr<char[]> own_space_;
};

void SkipSpaceSlow(Cursor& c);
// Skips white space; senders mostly write none.
[[gnu::always_inline]] inline void SkipSpace(Cursor& c) {
  if (c.pos < c.end && static_cast<unsigned char>(*c.pos) <= ' ') SkipSpaceSlow(c);
}
// Consumes `ch` and the white space after it, if `ch` is next.
[[gnu::always_inline]] inline bool Consume(Cursor& c, char ch) {
  if (c.pos == c.end || *c.pos != ch) return false;
  ++c.pos;
  SkipSpace(c);
  return true;
}

bool ConsumeNull(Cursor& c);
// Consumes a null, if one is next.
[[gnu::always_inline]] inline bool IsNull(Cursor& c) { return c.pos < c.end && *c.pos == 'n' && ConsumeNull(c); }

// Checks that a value nobody reads is valid JSON, consuming it.
bool SkipValid(Cursor& c);

// Typed readers, with the OTLP/JSON encodings the tree reader accepts.
// Strings are views into the text, or into the cursor's unescaped text.
bool ReadStringSlow(Cursor& c, std::string_view& out);
inline bool ReadString(Cursor& c, std::string_view& out) {
#if defined(__SSE2__)
  // Strings without escapes or non-ASCII bytes, nearly all of them, 16
  // bytes at a time here; the rest in ReadStringSlow. The stop bytes: the
  // quote, the backslash, and (as signed bytes below 0x20) control
  // characters and non-ASCII bytes.
  if (c.pos < c.end && *c.pos == '"') {
    const char* p = c.pos + 1;
    while (c.end - p >= 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i stop = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))),
          _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)));
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
      if (mask == 0) {
        p += 16;
        continue;
      }
      const unsigned quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'))));
      if ((mask & -mask & quotes) == 0) break;  // the first stop byte is not the closing quote
      p += __builtin_ctz(mask);
      out = std::string_view(c.pos + 1, static_cast<size_t>(p - c.pos - 1));
      c.pos = p + 1;
      SkipSpace(c);
      return true;
    }
  }
#endif
  return ReadStringSlow(c, out);
}
// Reads a string into a field of a refilled record.
inline bool ReadStringInto(Cursor& c, std::string& out) {
  std::string_view text;
  if (!ReadString(c, text)) return false;
  AssignReusing(out, text);
  return true;
}
bool ReadBool(Cursor& c, bool& out);
bool ReadInt64(Cursor& c, int64_t& out);
bool ReadUint64(Cursor& c, uint64_t& out);
bool ReadInt32(Cursor& c, int32_t& out);
bool ReadUint32(Cursor& c, uint32_t& out);
bool ReadDouble(Cursor& c, double& out);
bool ReadEnum(Cursor& c, std::span<const std::string_view> names, int32_t& out);
bool ReadTime(Cursor& c, Timestamp& out);
bool ReadId(Cursor& c, size_t size, std::string& out);

// As jsonin::ReadAnyValue and jsonin::ReadKeyValues.
bool ReadAnyValue(Cursor& c, BytesText bytes_text, int depth, json::Value& out, bool& set, NestedListBuilders& lists);
bool ReadKeyValues(Cursor& c, BytesText bytes_text, int depth, json::ObjectBuilder& out, NestedListBuilders& lists);

bool EnterNested(Cursor& c);

// Reads the members of an object in order: fn(std::string_view key,
// Cursor&) -> bool for each member that is not null, which must consume the
// member's value (read it, or pass it to SkipValid).
template <typename Fn>
bool ForEachMember(Cursor& c, Fn&& fn) {
  if (!Consume(c, '{') || !EnterNested(c)) return false;
  if (!Consume(c, '}')) {
    do {
      std::string_view key;
      if (!ReadString(c, key) || !Consume(c, ':')) return false;
      if (!IsNull(c) && !fn(key, c)) return false;
    } while (Consume(c, ','));
    if (!Consume(c, '}')) return false;
  }
  --c.depth;
  return true;
}

// Calls fn(Cursor&) -> bool for each element of an array, which must
// consume it.
template <typename Fn>
bool ForEachElement(Cursor& c, Fn&& fn) {
  if (!Consume(c, '[') || !EnterNested(c)) return false;
  if (!Consume(c, ']')) {
    do {
      if (!fn(c)) return false;
    } while (Consume(c, ','));
    if (!Consume(c, ']')) return false;
  }
  --c.depth;
  return true;
}

// Makes room in `records` for the items of a list, guessed from the size of
// its first item and the text left: a batch's items are mostly alike. Room
// at least doubles, so that many short lists do not reallocate each time.
template <typename Record>
void ReserveForItems(std::vector<Record>& records, size_t first_item_size, size_t text_left) {
  constexpr size_t kMaxGuess = 4096;
  const size_t guess = text_left / (first_item_size + 1);
  const size_t wanted = records.size() + (guess < kMaxGuess ? guess : kMaxGuess) + 1;
  if (wanted > records.capacity()) records.reserve(std::max(wanted, 2 * records.capacity()));
}

bool ReadResourceContext(Cursor& c, json::ObjectBuilder& attributes);
bool ReadScopeContext(Cursor& c, records::Scope& scope);

// Calls item_fn(Cursor& item, const records::Resource&, const
// records::Scope&) -> bool for every span, metric or log record of a
// request, in order; it appends the item's records to `out`. A schema URL
// that follows its entry's item list (where protobuf field order puts it) is
// written into the entry's records afterwards.
template <typename Record, typename ItemFn>
bool ForEachItem(std::string_view text, const SignalFields& names, std::vector<Record>& out, ItemFn&& item_fn) {
  Cursor c(text);
  const auto read_scope_entry = [&](const records::Resource& resource, Cursor& entry) {
    const size_t first = out.size();
    records::Scope scope;
    bool items_read = false;
    bool late_schema_url = false;
    const bool read = ForEachMember(entry, [&](std::string_view key, Cursor& v) {
      if (names.items.Matches(key)) {
        if (items_read) return false;
        items_read = true;
        bool first = true;
        return ForEachElement(v, [&](Cursor& item) {
          const char* start = item.pos;
          if (!item_fn(item, resource, scope)) return false;
          if (first)
            ReserveForItems(out, static_cast<size_t>(item.pos - start), static_cast<size_t>(item.end - item.pos));
          first = false;
          return true;
        });
      }
      if (jsonnames::kScope.Matches(key)) return !items_read && ReadScopeContext(v, scope);
      if (jsonnames::kSchemaUrl.Matches(key)) {
        std::string_view url;
        if (!ReadString(v, url)) return false;
        scope.schema_url.assign(url);
        late_schema_url = items_read;
        return true;
      }
      return SkipValid(v);
    });
    if (!read) return false;
    if (late_schema_url) {
      for (size_t i = first; i < out.size(); ++i) AssignReusing(out[i].scope.schema_url, scope.schema_url);
    }
    return true;
  };
  const auto read_resource_entry = [&](Cursor& entry) {
    const size_t first = out.size();
    json::ObjectBuilder attributes;
    std::string_view schema_url;
    records::Resource resource;
    bool scopes_read = false;
    bool late_schema_url = false;
    const bool read = ForEachMember(entry, [&](std::string_view key, Cursor& v) {
      if (names.scope_entries.Matches(key)) {
        if (scopes_read) return false;
        scopes_read = true;
        resource = MakeResource(attributes.Build(), std::string(schema_url));
        return ForEachElement(v, [&](Cursor& scope_entry) { return read_scope_entry(resource, scope_entry); });
      }
      if (jsonnames::kResource.Matches(key)) return !scopes_read && ReadResourceContext(v, attributes);
      if (jsonnames::kSchemaUrl.Matches(key)) {
        late_schema_url = scopes_read;
        return ReadString(v, schema_url);
      }
      return SkipValid(v);
    });
    if (!read) return false;
    if (late_schema_url) {
      for (size_t i = first; i < out.size(); ++i) AssignReusing(out[i].resource.schema_url, schema_url);
    }
    return true;
  };
  const bool read = ForEachMember(c, [&](std::string_view key, Cursor& v) {
    if (names.resource_entries.Matches(key)) return ForEachElement(v, read_resource_entry);
    return SkipValid(v);
  });
  return read && c.pos == c.end;
}

}  // namespace kelvra::otlp::jsonstream
