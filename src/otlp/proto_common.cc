/*
 * Decodes protobuf attribute values, key-value lists, resources and scopes into JSON values and
 * record structs. Values nested in arrays and key-value lists recurse through
 * DecodeAnyValueInPlace, with depth raised by one per level and decoding refused past
 * kMaxValueDepth. Decoding writes over the storage a target already holds: arrays keep their
 * elements, strings their buffers, and maps their entries. The NestedListBuilders passed down give
 * each depth its own builder, so one list's scratch state is not disturbed by the lists inside it.
 * CountItemsProto walks three levels of nesting only to count items, without decoding them.
 */
#include "otlp/proto_common.h"

#include "base/reuse.h"
#include "base/strings.h"
#include "otlp/base64.h"

namespace kelvra::otlp {
namespace {

// Decodes into `out`, reusing the elements it already holds.
Status DecodeArrayValueProto(std::string_view message, BytesText bytes_text, int depth, json::Array& out,
                             NestedListBuilders& lists) {
  // The number of elements filled so far. Earlier elements past this count are reused in order or
  // trimmed at the end.
  size_t used = 0;
  PbReader reader(message);
  PbField field;
  while (reader.Next(field)) {
    if (!field.Is(fields::ValueList::kValues, WireType::kLen)) continue;
    // A new element is added only once every existing one has been reused.
    if (used == out.size()) out.emplace_back();
    json::Value& element = out[used++];
    bool set = false;
    RETURN_IF_ERROR(DecodeAnyValueInPlace(field.bytes, bytes_text, depth, element, set, lists));
    // An element with no recognised value field becomes null instead of keeping content from an
    // earlier decode.
    if (!set) element = nullptr;
  }
  RETURN_IF_ERROR(reader.status());
  // Drops leftovers of a longer earlier array: an old array of 5 decoded over by 3 values loses
  // its last two.
  out.resize(used);
  TrimExcess(out);
  return Status::Ok();
}

// Refills the map `out` holds (or makes one): its entry array and key text
// are kept, and its old values go back to the depth's builder to be decoded
// over by the next list there.
Status DecodeKeyValueListProto(std::string_view message, BytesText bytes_text, int depth, json::Value& out,
                               NestedListBuilders& lists) {
  // Entries decode with this depth's builder, while a list nested in one of their values runs at
  // depth + 1 with a different builder, so this one is not clobbered.
  json::ObjectBuilder& builder = lists.AtDepth(depth);
  PbReader reader(message);
  PbField field;
  while (reader.Next(field)) {
    if (!field.Is(fields::ValueList::kValues, WireType::kLen)) continue;
    RETURN_IF_ERROR(DecodeKeyValueProto(field.bytes, bytes_text, depth, builder, lists));
  }
  RETURN_IF_ERROR(reader.status());
  // A non-object is replaced, but an existing object is kept so BuildInto can refill it.
  if (!out.IsObject()) out = json::Object();
  builder.BuildInto(out.AsObject());
  return Status::Ok();
}

Status DecodeScopeProto(std::string_view message, records::Scope& scope) {
  PbReader reader(message);
  PbField field;
  while (reader.Next(field)) {
    if (field.Is(fields::InstrumentationScope::kName, WireType::kLen)) {
      scope.name.assign(field.bytes);
    } else if (field.Is(fields::InstrumentationScope::kVersion, WireType::kLen)) {
      scope.version.assign(field.bytes);
    }
  }
  return reader.status();
}

Status DecodeResourceProto(std::string_view message, json::ObjectBuilder& attributes) {
  // These builders last only for this resource message, and attributes at depth 0 go straight into
  // the caller's builder.
  NestedListBuilders lists;
  PbReader reader(message);
  PbField field;
  while (reader.Next(field)) {
    if (!field.Is(fields::Resource::kAttributes, WireType::kLen)) continue;
    // Byte values inside resource attributes are always rendered as hex text.
    RETURN_IF_ERROR(DecodeKeyValueProto(field.bytes, BytesText::kHex, 0, attributes, lists));
  }
  return reader.status();
}

}  // namespace

Status DecodeAnyValueProto(std::string_view message, BytesText bytes_text, int depth, json::Value& out) {
  bool set = false;
  // Whether a value was found is discarded here, so out keeps its prior content when the message
  // carries none.
  return DecodeAnyValueInPlace(message, bytes_text, depth, out, set);
}

Status DecodeAnyValueInPlace(std::string_view message, BytesText bytes_text, int depth, json::Value& out, bool& set) {
  NestedListBuilders lists;
  return DecodeAnyValueInPlace(message, bytes_text, depth, out, set, lists);
}

Status DecodeAnyValueInPlace(std::string_view message, BytesText bytes_text, int depth, json::Value& out, bool& set,
                             NestedListBuilders& lists) {
  // The check comes before any reading, so an over-deep value fails even when its message is
  // empty.
  if (depth > kMaxValueDepth) return Status::Error(StrFormat("values nested more than %d deep", kMaxValueDepth));
  PbReader reader(message);
  PbField field;
  while (reader.Next(field)) {
    // The field number is matched first and the wire type after, so a mismatched type is ignored.
    // When several value fields appear, the last one wins.
    switch (field.number) {
      case fields::AnyValue::kString:
        if (field.type == WireType::kLen) {
          out.AssignString(field.bytes);
          set = true;
        }
        break;
      case fields::AnyValue::kBool:
        if (field.type == WireType::kVarint) {
          out = field.AsBool();
          set = true;
        }
        break;
      case fields::AnyValue::kInt:
        if (field.type == WireType::kVarint) {
          out = field.AsInt64();
          set = true;
        }
        break;
      case fields::AnyValue::kDouble:
        if (field.type == WireType::kFixed64) {
          out = field.AsDouble();
          set = true;
        }
        break;
      case fields::AnyValue::kArray:
        if (field.type == WireType::kLen) {
          // An existing array is decoded over so its elements can be reused.
          if (!out.IsArray()) out = json::Array();
          RETURN_IF_ERROR(DecodeArrayValueProto(field.bytes, bytes_text, depth + 1, out.AsArray(), lists));
          set = true;
        }
        break;
      case fields::AnyValue::kKvlist:
        if (field.type == WireType::kLen) {
          RETURN_IF_ERROR(DecodeKeyValueListProto(field.bytes, bytes_text, depth + 1, out, lists));
          set = true;
        }
        break;
      case fields::AnyValue::kBytes:
        if (field.type == WireType::kLen) {
          if (bytes_text == BytesText::kHex) {
            // Hex text goes into the string already held, to keep its buffer.
            if (!out.IsString()) out = std::string();
            AssignHexText(field.bytes, out.AsString());
          } else {
            out = Base64Encode(field.bytes);
          }
          set = true;
        }
        break;
      default: break;
    }
  }
  return reader.status();
}

Status DecodeKeyValueProto(std::string_view message, BytesText bytes_text, int depth, json::ObjectBuilder& out,
                           NestedListBuilders& lists) {
  // The key is a view into message, and it stays empty if the entry carries no key field.
  std::string_view key;
  // The slot may hold an earlier value: decoded over in place, or null when
  // the entry carries none.
  json::Value& value = out.NextValue();
  bool set = false;
  PbReader reader(message);
  PbField field;
  while (reader.Next(field)) {
    if (field.Is(fields::KeyValue::kKey, WireType::kLen)) {
      key = field.bytes;
    } else if (field.Is(fields::KeyValue::kValue, WireType::kLen)) {
      RETURN_IF_ERROR(DecodeAnyValueInPlace(field.bytes, bytes_text, depth, value, set, lists));
    }
  }
  RETURN_IF_ERROR(reader.status());
  // An entry without a value is committed with null, and it is still committed.
  if (!set) value = nullptr;
  out.Commit(key);
  return Status::Ok();
}

// A malformed level just ends that level's loop, and no status is returned, so the count covers
// only what could be read.
size_t CountItemsProto(std::string_view request) {
  size_t count = 0;
  PbReader resources(request);
  PbField resource_entry;
  while (resources.Next(resource_entry)) {
    if (!resource_entry.Is(fields::ExportRequest::kResourceEntries, WireType::kLen)) continue;
    PbReader scopes(resource_entry.bytes);
    PbField scope_entry;
    while (scopes.Next(scope_entry)) {
      if (!scope_entry.Is(fields::ResourceEntry::kScopeEntries, WireType::kLen)) continue;
      // Each matching item field adds 1, because the bool result of Is converts to 0 or 1.
      PbReader items(scope_entry.bytes);
      PbField item;
      while (items.Next(item)) count += item.Is(fields::ScopeEntry::kItems, WireType::kLen);
    }
  }
  return count;
}

Status DecodeResourceEntryProto(std::string_view entry, records::Resource& resource) {
  // Attributes from every Resource field in the entry accumulate in this one builder.
  json::ObjectBuilder attributes;
  std::string schema_url;
  PbReader reader(entry);
  PbField field;
  while (reader.Next(field)) {
    if (field.Is(fields::ResourceEntry::kResource, WireType::kLen)) {
      RETURN_IF_ERROR(DecodeResourceProto(field.bytes, attributes));
    } else if (field.Is(fields::ResourceEntry::kSchemaUrl, WireType::kLen)) {
      // A repeated schema URL field overwrites the earlier one.
      schema_url.assign(field.bytes);
    }
  }
  RETURN_IF_ERROR(reader.status());
  resource = MakeResource(attributes.Build(), std::move(schema_url));
  return Status::Ok();
}

Status DecodeScopeEntryProto(std::string_view entry, records::Scope& scope) {
  PbReader reader(entry);
  PbField field;
  while (reader.Next(field)) {
    // Name and version are assigned per field, so later occurrences overwrite earlier ones.
    if (field.Is(fields::ScopeEntry::kScope, WireType::kLen)) {
      RETURN_IF_ERROR(DecodeScopeProto(field.bytes, scope));
    } else if (field.Is(fields::ScopeEntry::kSchemaUrl, WireType::kLen)) {
      scope.schema_url.assign(field.bytes);
    }
  }
  return reader.status();
}

}  // namespace kelvra::otlp
