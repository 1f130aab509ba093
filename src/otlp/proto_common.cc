#include "otlp/proto_common.h"

#include <atomic>

#include "base/reuse.h"
#include "base/strings.h"
#include "otlp/base64.h"

namespace kelvra::otlp {
namespace {

// Decodes into `out`, reusing the elements it already holds.
Status DecodeArrayValueProto(std::string_view message, BytesText bytes_text, int depth, json::Array& out) {
  size_t used = 0;
  PbReader reader(message);
  PbField field;
  while (reader.Next(field)) {
    if (!field.Is(fields::ValueList::kValues, WireType::kLen)) continue;
    if (used == out.size()) out.emplace_back();
    json::Value& element = out[used++];
    bool set = false;
    OTLP_RETURN_IF_ERROR(DecodeAnyValueInPlace(field.bytes, bytes_text, depth, element, set));
    if (!set) element = nullptr;
  }
  OTLP_RETURN_IF_ERROR(reader.status());
  out.resize(used);
  TrimExcess(out);
  return Status::Ok();
}

Status DecodeKeyValueListProto(std::string_view message, BytesText bytes_text, int depth, json::Object& out) {
  json::ObjectBuilder builder;
  PbReader reader(message);
  PbField field;
  while (reader.Next(field)) {
    if (!field.Is(fields::ValueList::kValues, WireType::kLen)) continue;
    OTLP_RETURN_IF_ERROR(DecodeKeyValueProto(field.bytes, bytes_text, depth, builder));
  }
  OTLP_RETURN_IF_ERROR(reader.status());
  out = builder.Build();
  return Status::Ok();
}

Status DecodeScopeProto(std::string_view message, store::Scope& scope) {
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
  PbReader reader(message);
  PbField field;
  while (reader.Next(field)) {
    if (!field.Is(fields::Resource::kAttributes, WireType::kLen)) continue;
    OTLP_RETURN_IF_ERROR(DecodeKeyValueProto(field.bytes, BytesText::kHex, 0, attributes));
  }
  return reader.status();
}

}  // namespace

Status DecodeAnyValueProto(std::string_view message, BytesText bytes_text, int depth, json::Value& out) {
  bool set = false;
  return DecodeAnyValueInPlace(message, bytes_text, depth, out, set);
}

Status DecodeAnyValueInPlace(std::string_view message, BytesText bytes_text, int depth, json::Value& out, bool& set) {
  if (depth > kMaxValueDepth) return Status::Error(StrFormat("values nested more than %d deep", kMaxValueDepth));
  PbReader reader(message);
  PbField field;
  while (reader.Next(field)) {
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
          if (!out.IsArray()) out = json::Array();
          OTLP_RETURN_IF_ERROR(DecodeArrayValueProto(field.bytes, bytes_text, depth + 1, out.AsArray()));
          set = true;
        }
        break;
      case fields::AnyValue::kKvlist:
        if (field.type == WireType::kLen) {
          json::Object object;
          OTLP_RETURN_IF_ERROR(DecodeKeyValueListProto(field.bytes, bytes_text, depth + 1, object));
          out = std::move(object);
          set = true;
        }
        break;
      case fields::AnyValue::kBytes:
        if (field.type == WireType::kLen) {
          if (bytes_text == BytesText::kHex) {
            if (!out.IsString()) out = std::string();
            AssignHexText(field.bytes, out.AsString());
          } else {
            out = Base64Encode(field.bytes);
          }
          set = true;
        }
        break;
      default:
        break;
    }
  }
  return reader.status();
}

void AssignContext(const store::Resource& resource, const store::Scope& scope, store::Resource& resource_out,
                   store::Scope& scope_out) {
  AssignReusing(resource_out.service_name, resource.service_name);
  resource_out.attributes = resource.attributes;
  AssignReusing(resource_out.schema_url, resource.schema_url);
  AssignReusing(scope_out.name, scope.name);
  AssignReusing(scope_out.version, scope.version);
  AssignReusing(scope_out.schema_url, scope.schema_url);
}

void BuildAttributesInto(json::ObjectBuilder& builder, json::AttributeMap& slot) {
  if (builder.empty()) {
    json::Object none = builder.Build();  // leaves the builder ready for the next map
    slot = ShareAttributes(std::move(none));
    return;
  }
  // A use count of one means this record is the map's only owner, and no
  // other thread can gain a reference through it. The fence pairs with the
  // release of the last other owner's reference, so its reads are over.
  if (slot && slot.use_count() == 1) {
    std::atomic_thread_fence(std::memory_order_acquire);
    // Maps are made non-const (see MakeAttributes), so refilling is sound.
    builder.BuildInto(const_cast<json::Object&>(*slot));
    return;
  }
  slot = json::MakeAttributes(builder.Build());
}

Status DecodeKeyValueProto(std::string_view message, BytesText bytes_text, int depth, json::ObjectBuilder& out) {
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
      OTLP_RETURN_IF_ERROR(DecodeAnyValueInPlace(field.bytes, bytes_text, depth, value, set));
    }
  }
  OTLP_RETURN_IF_ERROR(reader.status());
  if (!set) value = nullptr;
  out.Commit(key);
  return Status::Ok();
}

Status DecodeResourceEntryProto(std::string_view entry, store::Resource& resource) {
  json::ObjectBuilder attributes;
  std::string schema_url;
  PbReader reader(entry);
  PbField field;
  while (reader.Next(field)) {
    if (field.Is(fields::ResourceEntry::kResource, WireType::kLen)) {
      OTLP_RETURN_IF_ERROR(DecodeResourceProto(field.bytes, attributes));
    } else if (field.Is(fields::ResourceEntry::kSchemaUrl, WireType::kLen)) {
      schema_url.assign(field.bytes);
    }
  }
  OTLP_RETURN_IF_ERROR(reader.status());
  resource = MakeResource(attributes.Build(), std::move(schema_url));
  return Status::Ok();
}

Status DecodeScopeEntryProto(std::string_view entry, store::Scope& scope) {
  PbReader reader(entry);
  PbField field;
  while (reader.Next(field)) {
    if (field.Is(fields::ScopeEntry::kScope, WireType::kLen)) {
      OTLP_RETURN_IF_ERROR(DecodeScopeProto(field.bytes, scope));
    } else if (field.Is(fields::ScopeEntry::kSchemaUrl, WireType::kLen)) {
      scope.schema_url.assign(field.bytes);
    }
  }
  return reader.status();
}

}  // namespace kelvra::otlp
