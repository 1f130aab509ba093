/*
 * Provides the reading helpers shared by the OTLP/JSON decoders, built on simdjson's DOM API.
 * JsonDocument::Parse parses a request into root_. Typed readers each check one element and return
 * a Status whose message names the field. AnyValues, arrays and key/value lists are read
 * recursively, reusing the storage of the values they overwrite, with one ObjectBuilder per
 * nesting depth taken from NestedListBuilders. CountItemsJson counts items without reading them,
 * and the entry readers hand back nested arrays for the caller to walk.
 */
#include "otlp/json_common.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

#include "base/reuse.h"
#include "base/strings.h"
#include "otlp/base64.h"
#include "otlp/json_number_text.h"

namespace kelvra::otlp::jsonin {
namespace {

using namespace jsonnames;

using simdjson::dom::element_type;

// Deeper documents are refused by the parser itself; values inside them are
// also bounded by kMaxValueDepth.
constexpr size_t kMaxJsonDepth = 512;
// Documents up to this size reuse the thread's parser and its buffers.
constexpr size_t kReusedParserLimit = size_t{1} << 20;

// Messages read "field: problem", for example "intValue: not an integer".
Status FieldError(std::string_view field, std::string_view problem) {
  std::string message;
  message.reserve(field.size() + problem.size() + 2);
  message.append(field).append(": ").append(problem);
  return Status::Error(std::move(message));
}

// Each hex digit in lower case; zero for every other byte.
constexpr std::array<char, 256> kLowerHexDigit = [] {
  std::array<char, 256> table{};
  for (char c = '0'; c <= '9'; ++c) table[static_cast<unsigned char>(c)] = c;
  for (char c = 'a'; c <= 'f'; ++c) {
    table[static_cast<unsigned char>(c)] = c;
    // Upper-case letters map to their lower-case form, so 'F' and 'f' both give 'f' and one lookup
    // both lower-cases and tests a character.
    table[static_cast<unsigned char>(c - 'a' + 'A')] = c;
  }
  return table;
}();

// Integers as OTLP/JSON carries them: numbers (integral floats included) or
// decimal strings.
template <typename T>
Status ReadInteger(element e, std::string_view field, T& out) {
  // One message per signedness, reused below for the float, string and other-type failures.
  const std::string_view problem = std::is_signed_v<T> ? "not an integer" : "not an unsigned integer";
  switch (e.type()) {
    case element_type::INT64: {
      const int64_t v = e.get_int64().value_unsafe();
      // The lower bound is compared in int64 and the upper bound in uint64. For int32, 3000000000
      // is above the maximum; for uint32, -1 is below the minimum of 0.
      if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
          (v > 0 && static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<T>::max()))) {
        return FieldError(field, "integer out of range");
      }
      out = static_cast<T>(v);
      return Status::Ok();
    }
    case element_type::UINT64: {
      const uint64_t v = e.get_uint64().value_unsafe();
      // An unsigned JSON number can only break the upper bound, for example 2^63 for an int64
      // field.
      if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) return FieldError(field, "integer out of range");
      out = static_cast<T>(v);
      return Status::Ok();
    }
    case element_type::DOUBLE:
      // A float is accepted only when IntegralDouble converts it into `out`; otherwise the field
      // is refused.
      if (IntegralDouble(e.get_double().value_unsafe(), out)) return Status::Ok();
      return FieldError(field, problem);
    case element_type::STRING: {
      const std::string_view text = e.get_string().value_unsafe();
      // Decimal strings carry values that a double cannot hold exactly; refused text is quoted in
      // the message.
      if (ParseIntegerText(text, out)) return Status::Ok();
      return FieldError(field, StrFormat("%s: %s", std::string(problem).c_str(), Quote(text).c_str()));
    }
    default: return FieldError(field, problem);
  }
}

// The "values" list of an ArrayValue or KeyValueList; nullopt when absent.
Status ReadValueList(element e, std::string_view field, std::optional<array>& out) {
  object obj;
  RETURN_IF_ERROR(ReadObject(e, field, obj));
  for (auto member : obj) {
    // The loop returns on the first non-null "values" member, so any later duplicate is ignored.
    if (kValues.Matches(member.key) && !member.value.is_null()) return ReadArray(member.value, "values", out.emplace());
  }
  return Status::Ok();
}

// Adds one KeyValue to `out`. Each map is sorted once when it is built:
// inserting every key at its sorted place instead made a long attribute list
// cost quadratic time.
Status ReadKeyValue(element e, BytesText bytes_text, int depth, json::ObjectBuilder& out, NestedListBuilders& lists) {
  object obj;
  RETURN_IF_ERROR(ReadObject(e, "attribute", obj));
  std::string_view key;
  // May hold a value of an earlier map: decoded over, or null when the entry
  // carries none.
  json::Value& value = out.NextValue();
  // Tracks whether any member assigned `value`, so that a slot still holding an earlier map's
  // value is reset to null below.
  bool set = false;
  for (auto member : obj) {
    // Null members count as absent, so "key": null leaves the key empty.
    if (member.value.is_null()) continue;
    if (kKey.Matches(member.key)) {
      RETURN_IF_ERROR(ReadString(member.value, "key", key));
    } else if (kValue.Matches(member.key)) {
      set = false;  // a repeated "value" replaces the earlier one
      RETURN_IF_ERROR(ReadAnyValue(member.value, bytes_text, depth, value, set, lists));
    }
  }
  if (!set) value = nullptr;
  // The key is committed even when no "key" member was seen, as an empty string.
  out.Commit(key);
  return Status::Ok();
}

// Refills the map `out` holds (or makes one), as the protobuf decoder does.
Status ReadKeyValueList(element e, BytesText bytes_text, int depth, json::Value& out, NestedListBuilders& lists) {
  std::optional<array> values;
  RETURN_IF_ERROR(ReadValueList(e, "kvlistValue", values));
  // Each nesting depth has its own builder. A kvlist nested in one of these values is read at the
  // next depth and does not disturb the entries gathered here.
  json::ObjectBuilder& builder = lists.AtDepth(depth);
  if (values) {
    for (element kv : *values) RETURN_IF_ERROR(ReadKeyValue(kv, bytes_text, depth, builder, lists));
  }
  // An object already in `out` is kept so BuildInto can refill its storage; any other value is
  // first replaced by an empty object.
  if (!out.IsObject()) out = json::Object();
  builder.BuildInto(out.AsObject());
  return Status::Ok();
}

// Decodes into `out`, reusing the elements it already holds.
Status ReadArrayValue(element e, BytesText bytes_text, int depth, json::Value& out, NestedListBuilders& lists) {
  std::optional<array> values;
  RETURN_IF_ERROR(ReadValueList(e, "arrayValue", values));
  if (!out.IsArray()) out = json::Array();
  json::Array& list = out.AsArray();
  // Counts the elements written; the array already in `out` is overwritten from the front and
  // grows only when the input is longer.
  size_t used = 0;
  if (values) {
    for (element v : *values) {
      if (used == list.size()) list.emplace_back();
      json::Value& item = list[used++];
      bool set = false;
      RETURN_IF_ERROR(ReadAnyValue(v, bytes_text, depth, item, set, lists));
      if (!set) item = nullptr;
    }
  }
  // Drops elements left over from an earlier, longer array: with five held and two read, two
  // remain.
  list.resize(used);
  TrimExcess(list);
  return Status::Ok();
}

// Copies the name and version only; the scope's schema URL sits in the scope entry and is read by
// ReadScopeEntry.
Status ReadScope(element e, records::Scope& scope) {
  object obj;
  RETURN_IF_ERROR(ReadObject(e, "scope", obj));
  for (auto member : obj) {
    if (member.value.is_null()) continue;
    std::string_view text;
    if (kName.Matches(member.key)) {
      RETURN_IF_ERROR(ReadString(member.value, "scope name", text));
      // The text views the parser's buffer, so it is copied into the scope.
      scope.name.assign(text);
    } else if (kVersion.Matches(member.key)) {
      RETURN_IF_ERROR(ReadString(member.value, "scope version", text));
      scope.version.assign(text);
    }
  }
  return Status::Ok();
}

Status ReadResource(element e, json::ObjectBuilder& attributes) {
  object obj;
  RETURN_IF_ERROR(ReadObject(e, "resource", obj));
  // Builders for nested kvlists live only while this resource is read.
  NestedListBuilders lists;
  for (auto member : obj) {
    if (kAttributes.Matches(member.key) && !member.value.is_null()) {
      // Bytes values inside resource attributes are kept as hex text.
      RETURN_IF_ERROR(ReadKeyValues(member.value, "resource attributes", BytesText::kHex, 0, attributes, lists));
    }
  }
  return Status::Ok();
}

// One parser per thread, so decodes running on different threads never share its buffers.
simdjson::dom::parser& ThreadParser() {
  thread_local simdjson::dom::parser parser;
  return parser;
}

}  // namespace

Status JsonDocument::Parse(std::string_view text) {
  simdjson::dom::parser* parser;
  // Larger documents get a parser owned by this document and kept in own_parser_, which keeps it
  // alive for as long as root_ refers into it.
  if (text.size() <= kReusedParserLimit) {
    parser = &ThreadParser();
  } else {
    own_parser_ = std::make_unique<simdjson::dom::parser>();
    parser = own_parser_.get();
  }
  // Growing the buffers later keeps this depth limit.
  if (parser->max_depth() != kMaxJsonDepth || parser->capacity() < text.size()) {
    // Allocation is redone when the depth differs or the buffer is smaller than this text. It then
    // stays in place for later documents on the thread that fit.
    if (auto error = parser->allocate(text.size(), kMaxJsonDepth); error != simdjson::SUCCESS) {
      return Status::Error(std::string("invalid JSON: ") + simdjson::error_message(error));
    }
  }
  // For small documents root_ refers into the thread's shared parser, so a later small Parse on
  // the same thread replaces what an earlier JsonDocument reads.
  if (auto error = parser->parse(text.data(), text.size()).get(root_); error != simdjson::SUCCESS) {
    return Status::Error(std::string("invalid JSON: ") + simdjson::error_message(error));
  }
  return Status::Ok();
}

Status ReadObject(element e, std::string_view field, object& out) {
  // get fails on every other type, null included, which is why callers skip null members before
  // reading them.
  if (e.get(out) != simdjson::SUCCESS) return FieldError(field, "expected an object");
  return Status::Ok();
}

Status ReadArray(element e, std::string_view field, array& out) {
  if (e.get(out) != simdjson::SUCCESS) return FieldError(field, "expected an array");
  return Status::Ok();
}

Status ReadString(element e, std::string_view field, std::string_view& out) {
  if (e.get(out) != simdjson::SUCCESS) return FieldError(field, "expected a string");
  return Status::Ok();
}

Status ReadBool(element e, std::string_view field, bool& out) {
  if (e.get(out) != simdjson::SUCCESS) return FieldError(field, "expected true or false");
  return Status::Ok();
}

// Each width runs ReadInteger with its own range, so "-1" fails as uint32 and 2^31 fails as int32.
Status ReadInt64(element e, std::string_view field, int64_t& out) { return ReadInteger(e, field, out); }
Status ReadUint64(element e, std::string_view field, uint64_t& out) { return ReadInteger(e, field, out); }
Status ReadInt32(element e, std::string_view field, int32_t& out) { return ReadInteger(e, field, out); }
Status ReadUint32(element e, std::string_view field, uint32_t& out) { return ReadInteger(e, field, out); }

Status ReadDouble(element e, std::string_view field, double& out) {
  switch (e.type()) {
    // Integers above 2^53 round to the nearest double. Strings go through ParseDoubleText, which
    // reads back the encoder's quoted "NaN".
    case element_type::INT64: out = static_cast<double>(e.get_int64().value_unsafe()); return Status::Ok();
    case element_type::UINT64: out = static_cast<double>(e.get_uint64().value_unsafe()); return Status::Ok();
    case element_type::DOUBLE: out = e.get_double().value_unsafe(); return Status::Ok();
    case element_type::STRING: {
      const std::string_view text = e.get_string().value_unsafe();
      if (!ParseDoubleText(text, out)) return FieldError(field, "not a number: " + Quote(text));
      return Status::Ok();
    }
    default: return FieldError(field, "not a number");
  }
}

Status ReadEnum(element e, std::string_view field, std::span<const std::string_view> names, int32_t& out) {
  // A number is taken as the enum value itself. A string is looked up by name and gives its index:
  // with names {"A", "B"}, the string "B" reads as 1.
  if (e.type() != element_type::STRING) return ReadInt32(e, field, out);
  const std::string_view text = e.get_string().value_unsafe();
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) {
      out = static_cast<int32_t>(i);
      return Status::Ok();
    }
  }
  return FieldError(field, "unknown enum value " + Quote(text));
}

Status ReadTime(element e, std::string_view field, Timestamp& out) {
  uint64_t nanos = 0;
  // Reading as uint64 refuses a negative count and accepts a quoted decimal string.
  RETURN_IF_ERROR(ReadUint64(e, field, nanos));
  out = Timestamp::FromUnixNanosUnsigned(nanos);
  return Status::Ok();
}

// An empty string clears the id. Otherwise an id of `size` bytes needs exactly twice as many hex
// digits, so a size of 8 wants 16.
Status ReadId(element e, std::string_view field, size_t size, std::string& out) {
  std::string_view text;
  RETURN_IF_ERROR(ReadString(e, field, text));
  if (text.empty()) {
    out.clear();
    return Status::Ok();
  }
  if (text.size() != size * 2) {
    return FieldError(field, StrFormat("want %zu hex digits, got %zu", size * 2, text.size()));
  }
  if (!AssignLowerHexId(text, out)) return FieldError(field, "not hex: " + Quote(text));
  return Status::Ok();
}

// Returns whether every character is hex, but `out` is overwritten either way. An all-zero id such
// as "0000" becomes empty, the same as an absent one.
bool AssignLowerHexId(std::string_view text, std::string& out) {
  // One pass without branches: copy, lower-case and check together.
  AssignReusing(out, text);
  char* digit = out.data();
  bool hex = true;
  bool all_zero = true;
  for (size_t i = 0; i < out.size(); ++i) {
    const char lower = kLowerHexDigit[static_cast<unsigned char>(digit[i])];
    hex &= lower != 0;
    all_zero &= lower == '0';
    digit[i] = lower;
  }
  if (all_zero) out.clear();
  return hex;
}

// Starts with fresh nested-list builders and ignores the set flag, so a null value, or an object
// with no known member, leaves `out` as it was.
Status ReadAnyValue(element e, BytesText bytes_text, int depth, json::Value& out) {
  NestedListBuilders lists;
  bool set = false;
  return ReadAnyValue(e, bytes_text, depth, out, set, lists);
}

Status ReadAnyValue(element e, BytesText bytes_text, int depth, json::Value& out, bool& set,
                    NestedListBuilders& lists) {
  // Depth rises by one at each array or kvlist level, which bounds the recursion below.
  if (depth > kMaxValueDepth) return Status::Error(StrFormat("values nested more than %d deep", kMaxValueDepth));
  if (e.is_null()) return Status::Ok();
  object obj;
  RETURN_IF_ERROR(ReadObject(e, "value", obj));
  // Unknown and null members are ignored. When several value members appear, each one overwrites
  // `out` and the last wins.
  for (auto member : obj) {
    const std::string_view key = member.key;
    const element value = member.value;
    if (value.is_null()) continue;
    if (kStringValue.Matches(key)) {
      std::string_view s;
      RETURN_IF_ERROR(ReadString(value, "stringValue", s));
      out.AssignString(s);
      set = true;
    } else if (kBoolValue.Matches(key)) {
      bool b;
      RETURN_IF_ERROR(ReadBool(value, "boolValue", b));
      out = b;
      set = true;
    } else if (kIntValue.Matches(key)) {
      int64_t i;
      RETURN_IF_ERROR(ReadInt64(value, "intValue", i));
      out = i;
      set = true;
    } else if (kDoubleValue.Matches(key)) {
      double d;
      RETURN_IF_ERROR(ReadDouble(value, "doubleValue", d));
      out = d;
      set = true;
    } else if (kArrayValue.Matches(key)) {
      RETURN_IF_ERROR(ReadArrayValue(value, bytes_text, depth + 1, out, lists));
      set = true;
    } else if (kKvlistValue.Matches(key)) {
      RETURN_IF_ERROR(ReadKeyValueList(value, bytes_text, depth + 1, out, lists));
      set = true;
    } else if (kBytesValue.Matches(key)) {
      std::string_view text;
      RETURN_IF_ERROR(ReadString(value, "bytesValue", text));
      std::string raw;
      if (!Base64Decode(text, raw)) return FieldError("bytesValue", "not base64: " + Quote(text));
      // Bytes are decoded from base64, then stored as hex text or re-encoded as base64 as
      // `bytes_text` asks; the hex path reuses a string already in `out`.
      if (bytes_text == BytesText::kHex) {
        if (!out.IsString()) out = std::string();
        AssignHexText(raw, out.AsString());
      } else {
        out = Base64Encode(raw);
      }
      set = true;
    }
  }
  return Status::Ok();
}

// Appends to `out` without clearing it, so the caller decides when the map is built.
Status ReadKeyValues(element e, std::string_view field, BytesText bytes_text, int depth, json::ObjectBuilder& out,
                     NestedListBuilders& lists) {
  array list;
  RETURN_IF_ERROR(ReadArray(e, field, list));
  for (element kv : list) RETURN_IF_ERROR(ReadKeyValue(kv, bytes_text, depth, out, lists));
  return Status::Ok();
}

// Counts items by walking only the three array levels, without reading the items themselves.
// Members of the wrong type are passed over rather than reported, and every repeated matching
// member is counted.
size_t CountItemsJson(element request, const SignalFields& names) {
  // The members of `e` named `name` that hold arrays.
  const auto arrays = [](element e, const FieldName& name, auto&& fn) {
    object obj;
    if (e.get(obj) != simdjson::SUCCESS) return;
    for (auto member : obj) {
      array list;
      if (name.Matches(member.key) && member.value.get(list) == simdjson::SUCCESS) fn(list);
    }
  };
  size_t count = 0;
  arrays(request, names.resource_entries, [&](array resource_entries) {
    for (element resource_entry : resource_entries) {
      arrays(resource_entry, names.scope_entries, [&](array scope_entries) {
        for (element scope_entry : scope_entries) {
          arrays(scope_entry, names.items, [&](array items) { count += items.size(); });
        }
      });
    }
  });
  return count;
}

Status ReadResourceEntry(element entry, const SignalFields& names, records::Resource& resource,
                         std::optional<array>& scope_entries) {
  object obj;
  RETURN_IF_ERROR(ReadObject(entry, names.resource_entries.camel, obj));
  // Repeated "resource" members all add to this one builder, which becomes the Resource only after
  // the loop.
  json::ObjectBuilder attributes;
  std::string_view schema_url;
  for (auto member : obj) {
    if (member.value.is_null()) continue;
    if (kResource.Matches(member.key)) {
      RETURN_IF_ERROR(ReadResource(member.value, attributes));
    } else if (kSchemaUrl.Matches(member.key)) {
      RETURN_IF_ERROR(ReadString(member.value, "schemaUrl", schema_url));
    } else if (names.scope_entries.Matches(member.key)) {
      // A repeated member replaces the earlier array, which is handed back unread for the caller
      // to walk.
      RETURN_IF_ERROR(ReadArray(member.value, names.scope_entries.camel, scope_entries.emplace()));
    }
  }
  // schema_url views the parser's buffer, so it is copied into the Resource here.
  resource = MakeResource(attributes.Build(), std::string(schema_url));
  return Status::Ok();
}

// Fills `scope` in place as members arrive; the items come back as an unread array, replaced if
// the member repeats.
Status ReadScopeEntry(element entry, const SignalFields& names, records::Scope& scope, std::optional<array>& items) {
  object obj;
  RETURN_IF_ERROR(ReadObject(entry, names.scope_entries.camel, obj));
  for (auto member : obj) {
    if (member.value.is_null()) continue;
    if (kScope.Matches(member.key)) {
      RETURN_IF_ERROR(ReadScope(member.value, scope));
    } else if (kSchemaUrl.Matches(member.key)) {
      std::string_view text;
      RETURN_IF_ERROR(ReadString(member.value, "schemaUrl", text));
      scope.schema_url.assign(text);
    } else if (names.items.Matches(member.key)) {
      RETURN_IF_ERROR(ReadArray(member.value, names.items.camel, items.emplace()));
    }
  }
  return Status::Ok();
}

}  // namespace kelvra::otlp::jsonin
