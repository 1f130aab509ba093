#pragma once
// Pieces of the protobuf decoders shared by the three signals: values,
// attribute lists, and the resource → scope → item walk of a request.

#include <string_view>

#include "base/status.h"
#include "json/object_builder.h"
#include "json/value.h"
#include "otlp/convert.h"
#include "otlp/nested_list_builders.h"
#include "otlp/pb_reader.h"
#include "otlp/proto_fields.h"
#include "otlp/record_refill.h"
#include "records/records.h"

namespace kelvra::otlp {

// Decodes an AnyValue message into `out`. A message that sets no value
// leaves `out` as it is (null for a fresh value). `depth` counts enclosing
// values.
Status DecodeAnyValueProto(std::string_view message, BytesText bytes_text, int depth, json::Value& out);
// The same, writing over whatever `out` holds and reusing its memory where
// the kinds match (a key-value list refills the map `out` holds); `set`
// becomes true when the message sets a value.
Status DecodeAnyValueInPlace(std::string_view message, BytesText bytes_text, int depth, json::Value& out, bool& set,
                             NestedListBuilders& lists);
Status DecodeAnyValueInPlace(std::string_view message, BytesText bytes_text, int depth, json::Value& out, bool& set);
// Decodes one KeyValue message and adds it to `out`; a later key replaces an
// earlier one. The key is a view into `message`.
Status DecodeKeyValueProto(std::string_view message, BytesText bytes_text, int depth, json::ObjectBuilder& out,
                           NestedListBuilders& lists);

// Reads the resource and schema URL of a resource entry (its scope entries
// are left for the walk).
Status DecodeResourceEntryProto(std::string_view entry, records::Resource& resource);
// Reads the scope and schema URL of a scope entry (its items are left).
Status DecodeScopeEntryProto(std::string_view entry, records::Scope& scope);

// The number of spans, metrics or log records an export request holds, so
// that the records can be allocated at once instead of moved as the list
// grows. Counts what it can read of a malformed request.
size_t CountItemsProto(std::string_view request);

// Walks an export request and calls
//   item_fn(std::string_view item, const records::Resource&, const records::Scope&) -> Status
// for every span, metric or log record, in order. Stops at the first error.
template <typename ItemFn>
Status ForEachItemProto(std::string_view request, ItemFn&& item_fn) {
  PbReader resources(request);
  PbField resource_entry;
  while (resources.Next(resource_entry)) {
    if (!resource_entry.Is(fields::ExportRequest::kResourceEntries, WireType::kLen)) continue;
    records::Resource resource;
    RETURN_IF_ERROR(DecodeResourceEntryProto(resource_entry.bytes, resource));
    PbReader scopes(resource_entry.bytes);
    PbField scope_entry;
    while (scopes.Next(scope_entry)) {
      if (!scope_entry.Is(fields::ResourceEntry::kScopeEntries, WireType::kLen)) continue;
      records::Scope scope;
      RETURN_IF_ERROR(DecodeScopeEntryProto(scope_entry.bytes, scope));
      PbReader items(scope_entry.bytes);
      PbField item;
      while (items.Next(item)) {
        if (!item.Is(fields::ScopeEntry::kItems, WireType::kLen)) continue;
        RETURN_IF_ERROR(item_fn(item.bytes, resource, scope));
      }
      RETURN_IF_ERROR(items.status());
    }
    RETURN_IF_ERROR(scopes.status());
  }
  return resources.status();
}

}  // namespace kelvra::otlp
