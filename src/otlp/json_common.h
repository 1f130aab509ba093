#pragma once
// Pieces of the OTLP/JSON decoders shared by the three signals: parsing,
// typed field readers with the OTLP/JSON encodings, values, attribute lists
// and the resource → scope → item walk of a request. Heavy (simdjson); only
// the JSON decoder sources include it.

#include <simdjson.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/status.h"
#include "base/text_compare.h"
#include "base/timestamp.h"
#include "json/object_builder.h"
#include "json/value.h"
#include "otlp/convert.h"
#include "otlp/json_field_names.h"
#include "otlp/nested_list_builders.h"
#include "records/records.h"

namespace kelvra::otlp::jsonin {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;

// One parsed document. Small documents reuse a per-thread parser.
class JsonDocument {
 public:
  Status Parse(std::string_view text);
  element root() const { return root_; }

 private:
  std::unique_ptr<simdjson::dom::parser> own_parser_;
  element root_;
};

// Typed readers; `field` names the value in errors. Callers skip nulls first
// (a null field is an absent one).
Status ReadObject(element e, std::string_view field, object& out);
Status ReadArray(element e, std::string_view field, array& out);
Status ReadString(element e, std::string_view field, std::string_view& out);
Status ReadBool(element e, std::string_view field, bool& out);
// Integers may be numbers or decimal strings.
Status ReadInt64(element e, std::string_view field, int64_t& out);
Status ReadUint64(element e, std::string_view field, uint64_t& out);
Status ReadInt32(element e, std::string_view field, int32_t& out);
Status ReadUint32(element e, std::string_view field, uint32_t& out);
// Floats may be numbers, numeric strings, or "NaN", "Infinity", "-Infinity".
Status ReadDouble(element e, std::string_view field, double& out);
// An enum is its number or one of `names` (the name at index i means i).
Status ReadEnum(element e, std::string_view field, std::span<const std::string_view> names, int32_t& out);
// A time in nanoseconds since the epoch.
Status ReadTime(element e, std::string_view field, Timestamp& out);
// A trace or span id as hex text of `size` bytes (or empty); stored as
// lowercase hex, empty when all zero, in out's memory.
Status ReadId(element e, std::string_view field, size_t size, std::string& out);
// The digits of an id of the right length copied into `out` in lower case
// (empty when all zero); false when one is not a hex digit.
bool AssignLowerHexId(std::string_view text, std::string& out);

// An AnyValue object into `out` (a fresh value stays null when it holds
// none).
Status ReadAnyValue(element e, BytesText bytes_text, int depth, json::Value& out);
// The same, writing over whatever `out` holds and reusing its memory where
// the kinds match; `set` becomes true when the object sets a value.
Status ReadAnyValue(element e, BytesText bytes_text, int depth, json::Value& out, bool& set, NestedListBuilders& lists);
// A list of KeyValue objects into `out`; a later key replaces an earlier one
// once the map is built. The keys are views into the parsed document, which
// must outlive the builder's next Build.
Status ReadKeyValues(element e, std::string_view field, BytesText bytes_text, int depth, json::ObjectBuilder& out,
                     NestedListBuilders& lists);

// The resource of a resource entry and its scope entries (nullopt when absent).
Status ReadResourceEntry(element entry, const SignalFields& names, records::Resource& resource,
                         std::optional<array>& scope_entries);
// The scope of a scope entry and its items (nullopt when absent).
Status ReadScopeEntry(element entry, const SignalFields& names, records::Scope& scope, std::optional<array>& items);

// The number of spans, metrics or log records a parsed export request
// holds, so that the records can be allocated at once. Counts what it can
// read of a malformed request.
size_t CountItemsJson(element request, const SignalFields& names);

// Parses an export request, calls count_fn(size_t) with its number of items
// and then
//   item_fn(element item, const records::Resource&, const records::Scope&) -> Status
// for every span, metric or log record, in order. Stops at the first error.
template <typename CountFn, typename ItemFn>
Status ForEachItemJson(std::string_view text, const SignalFields& names, CountFn&& count_fn, ItemFn&& item_fn) {
  JsonDocument doc;
  RETURN_IF_ERROR(doc.Parse(text));
  object root;
  RETURN_IF_ERROR(ReadObject(doc.root(), "request", root));
  count_fn(CountItemsJson(doc.root(), names));
  for (auto member : root) {
    if (!names.resource_entries.Matches(member.key) || member.value.is_null()) continue;
    array resource_entries;
    RETURN_IF_ERROR(ReadArray(member.value, names.resource_entries.camel, resource_entries));
    for (element resource_entry : resource_entries) {
      records::Resource resource;
      std::optional<array> scope_entries;
      RETURN_IF_ERROR(ReadResourceEntry(resource_entry, names, resource, scope_entries));
      if (!scope_entries) continue;
      for (element scope_entry : *scope_entries) {
        records::Scope scope;
        std::optional<array> items;
        RETURN_IF_ERROR(ReadScopeEntry(scope_entry, names, scope, items));
        if (!items) continue;
        for (element item : *items) RETURN_IF_ERROR(item_fn(item, resource, scope));
      }
    }
  }
  return Status::Ok();
}

template <typename ItemFn>
Status ForEachItemJson(std::string_view text, const SignalFields& names, ItemFn&& item_fn) {
  return ForEachItemJson(
      text, names, [](size_t) {}, item_fn);
}

}  // namespace kelvra::otlp::jsonin
