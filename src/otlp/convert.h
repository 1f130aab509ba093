#pragma once
// The rules that turn OTLP values into stored record fields, shared by the
// protobuf and the JSON decoders so both give identical records.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"
#include "base/timestamp.h"
#include "json/value.h"
#include "records/records.h"

namespace kelvra::otlp {

// How a bytes value becomes text: attributes keep bytes as lowercase hex,
// log bodies as base64.
enum class BytesText { kHex, kBase64 };

// Values nested inside each other (key-value lists, arrays) deeper than this
// are refused, so hostile input cannot exhaust the stack.
inline constexpr int kMaxValueDepth = 64;

inline constexpr size_t kTraceIdSize = 16;
inline constexpr size_t kSpanIdSize = 8;

// Lowercase hex, two digits per byte; the second form writes it into `out`,
// reusing its capacity.
std::string HexText(std::string_view raw);
void AssignHexText(std::string_view raw, std::string& out);
// The stored text of a trace or span id given as raw bytes: lowercase hex,
// or empty when every byte is zero. An id must be empty or exactly `size`
// bytes long; `what` names it in the error.
Status IdFromBytes(std::string_view raw, size_t size, const char* what, std::string& out);

// "delta", "cumulative"; empty otherwise.
const char* TemporalityText(int32_t temporality);
// The inverse, used when encoding records back into OTLP.
int32_t TemporalityNumber(std::string_view text);

// End minus start truncated to whole microseconds, in milliseconds (so
// 1,234,567 ns is 1.234 ms); negative when the end precedes the start.
double DurationMs(Timestamp start, Timestamp end);

// Attribute maps are shared read-only; every empty map is the same made
// (non-null) empty map.
json::AttributeMap ShareAttributes(json::Object attributes);
// A resource record; the service name is "service.name" when it is text.
records::Resource MakeResource(json::Object attributes, std::string schema_url);

}  // namespace kelvra::otlp
