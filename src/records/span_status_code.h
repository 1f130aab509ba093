#pragma once
// The status code of a span. Written as text ("OK", "ERROR", "UNSET") only
// where records become JSON.

#include <cstdint>
#include <string_view>

namespace kelvra::records {

// Numbered as on the OTLP wire, so the codecs convert by a cast. A span sent
// without a status is kUnset.
enum class SpanStatusCode : uint8_t {
  kUnset = 0,
  kOk = 1,
  kError = 2,
};

// The code of an OTLP wire number; any number it does not name is kUnset.
constexpr SpanStatusCode SpanStatusCodeFromNumber(int64_t number) {
  return number == 1 || number == 2 ? static_cast<SpanStatusCode>(number) : SpanStatusCode::kUnset;
}

constexpr int32_t SpanStatusCodeNumber(SpanStatusCode code) { return static_cast<int32_t>(code); }

// "UNSET", "OK", "ERROR".
constexpr std::string_view SpanStatusCodeText(SpanStatusCode code) {
  switch (code) {
    case SpanStatusCode::kOk: return "OK";
    case SpanStatusCode::kError: return "ERROR";
    case SpanStatusCode::kUnset: break;
  }
  return "UNSET";
}

}  // namespace kelvra::records
