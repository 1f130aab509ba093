#pragma once
// The kind of a span: what side of a call or message it stands for. Written
// as text ("SERVER", ...) only where records become JSON.

#include <cstdint>
#include <string_view>

namespace kelvra::records {

// Numbered as on the OTLP wire, so the codecs convert by a cast.
enum class SpanKind : uint8_t {
  kUnspecified = 0,
  kInternal = 1,
  kServer = 2,
  kClient = 3,
  kProducer = 4,
  kConsumer = 5,
};

// The kind of an OTLP wire number; any number it does not name is
// kUnspecified.
constexpr SpanKind SpanKindFromNumber(int64_t number) {
  return number >= 1 && number <= 5 ? static_cast<SpanKind>(number) : SpanKind::kUnspecified;
}

constexpr int32_t SpanKindNumber(SpanKind kind) { return static_cast<int32_t>(kind); }

// "UNSPECIFIED", "INTERNAL", "SERVER", "CLIENT", "PRODUCER", "CONSUMER".
constexpr std::string_view SpanKindText(SpanKind kind) {
  switch (kind) {
    case SpanKind::kInternal: return "INTERNAL";
    case SpanKind::kServer: return "SERVER";
    case SpanKind::kClient: return "CLIENT";
    case SpanKind::kProducer: return "PRODUCER";
    case SpanKind::kConsumer: return "CONSUMER";
    case SpanKind::kUnspecified: break;
  }
  return "UNSPECIFIED";
}

}  // namespace kelvra::records
