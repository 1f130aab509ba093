/*
 * Holds the value conversions both OTLP decoders share. These turn bytes into lowercase hex, check
 * id lengths and store an all-zero id as empty, and map temporality numbers to and from text. They
 * also turn timestamp differences into milliseconds and build resources with shared attribute
 * maps.
 */
#include "otlp/convert.h"

#include <limits>

#include "base/strings.h"

namespace kelvra::otlp {

void AssignHexText(std::string_view raw, std::string& out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Sized up front to two digits per byte, so an empty input leaves out empty.
  out.resize(raw.size() * 2);
  // Through a pointer taken once: a char written through out[] may alias the
  // string itself, so the compiler would reload its buffer for every digit.
  char* digit = out.data();
  for (const char c : raw) {
    const auto b = static_cast<unsigned char>(c);
    *digit++ = kDigits[b >> 4];
    *digit++ = kDigits[b & 0xF];
  }
}

std::string HexText(std::string_view raw) {
  std::string out;
  AssignHexText(raw, out);
  return out;
}

Status IdFromBytes(std::string_view raw, size_t size, const char* what, std::string& out) {
  // An empty id passes, and any other wrong length fails, so a 7-byte span id gives "... of 7
  // bytes, want 8".
  if (!raw.empty() && raw.size() != size) {
    return Status::Error(StrFormat("%s of %zu bytes, want %zu", what, raw.size(), size));
  }
  out.clear();
  // Hex is written only once a non-zero byte is seen, so an all-zero id leaves out empty.
  for (char c : raw) {
    if (c != 0) {
      AssignHexText(raw, out);
      break;
    }
  }
  return Status::Ok();
}

const char* TemporalityText(int32_t temporality) {
  switch (temporality) {
    case 1: return "delta";
    case 2: return "cumulative";
    default: return "";
  }
}

int32_t TemporalityNumber(std::string_view text) {
  if (text == "delta") return 1;
  if (text == "cumulative") return 2;
  return 0;
}

double DurationMs(Timestamp start, Timestamp end) {
  int64_t nanos;
  // A difference beyond int64 saturates to the max or min instead of wrapping.
  if (__builtin_sub_overflow(end.UnixNanos(), start.UnixNanos(), &nanos)) {
    nanos = end.UnixNanos() > start.UnixNanos() ? std::numeric_limits<int64_t>::max()
                                                : std::numeric_limits<int64_t>::min();
  }
  return static_cast<double>(nanos / 1000) / 1000.0;  // integer division truncates toward zero
}

json::AttributeMap ShareAttributes(json::Object attributes) {
  if (attributes.empty()) {
    // Built once on first use, and every empty input then returns this same map.
    static const json::AttributeMap kEmpty = json::MakeAttributes(json::Object());
    return kEmpty;
  }
  return json::MakeAttributes(std::move(attributes));
}

records::Resource MakeResource(json::Object attributes, std::string schema_url) {
  records::Resource resource;
  // Read before the move below, because name points into attributes.
  if (const json::Value* name = attributes.Find("service.name"); name != nullptr && name->IsString()) {
    resource.service_name = name->AsString();
  }
  resource.attributes = ShareAttributes(std::move(attributes));
  resource.schema_url = std::move(schema_url);
  return resource;
}

}  // namespace kelvra::otlp
