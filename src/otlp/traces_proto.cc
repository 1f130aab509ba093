// Protobuf ExportTraceServiceRequest → Span records. Records handed in for
// reuse are refilled field by field, so their strings, lists and unshared
// attribute maps keep their memory.

#include "base/reuse.h"
#include "otlp/decode.h"
#include "otlp/proto_common.h"

namespace kelvra::otlp {
namespace {

using F = fields::Span;

// Fills one event in place from its nested message. The name is cleared and the time starts at 0,
// so a field missing from the message never leaves a value behind from the record's earlier use.
// Attributes go into builders.nested, the same builder DecodeLink uses.
Status DecodeEvent(std::string_view message, AttributeBuilders& builders, records::SpanEvent& event) {
  json::ObjectBuilder& attributes = builders.nested;
  event.name.clear();
  uint64_t time = 0;
  PbReader reader(message);
  PbField field;
  while (reader.Next(field)) {
    // A field counts only when both its number and its wire type match. A known number with the
    // wrong wire type is skipped like an unknown field.
    if (field.Is(fields::SpanEvent::kTime, WireType::kFixed64)) {
      time = field.scalar;
    } else if (field.Is(fields::SpanEvent::kName, WireType::kLen)) {
      AssignReusing(event.name, field.bytes);
    } else if (field.Is(fields::SpanEvent::kAttributes, WireType::kLen)) {
      // Every attributes field adds to the same builder, so attributes spread over several
      // repeated fields end up in one map. Bytes values are written as hex text.
      RETURN_IF_ERROR(DecodeKeyValueProto(field.bytes, BytesText::kHex, 0, attributes, builders.lists));
    }
  }
  // A reader error, such as a truncated message, is checked only after the loop, and it fails the
  // whole event.
  RETURN_IF_ERROR(reader.status());
  event.timestamp = Timestamp::FromUnixNanosUnsigned(time);
  // The map is built only once the whole message has been read, so the order of fields inside the
  // message does not matter.
  BuildAttributesInto(attributes, event.attributes);
  return Status::Ok();
}

Status DecodeLink(std::string_view message, AttributeBuilders& builders, records::SpanLink& link) {
  json::ObjectBuilder& attributes = builders.nested;
  link.trace_id.clear();
  link.span_id.clear();
  PbReader reader(message);
  PbField field;
  while (reader.Next(field)) {
    if (field.Is(fields::SpanLink::kTraceId, WireType::kLen)) {
      // IdFromBytes checks the length against the expected size and uses the label in its error.
      // The error travels up through DecodeSpan and fails the whole request.
      RETURN_IF_ERROR(IdFromBytes(field.bytes, kTraceIdSize, "link trace id", link.trace_id));
    } else if (field.Is(fields::SpanLink::kSpanId, WireType::kLen)) {
      RETURN_IF_ERROR(IdFromBytes(field.bytes, kSpanIdSize, "link span id", link.span_id));
    } else if (field.Is(fields::SpanLink::kAttributes, WireType::kLen)) {
      RETURN_IF_ERROR(DecodeKeyValueProto(field.bytes, BytesText::kHex, 0, attributes, builders.lists));
    }
  }
  RETURN_IF_ERROR(reader.status());
  BuildAttributesInto(attributes, link.attributes);
  return Status::Ok();
}

// Writes into the caller's code and text. A missing code leaves `code` as it was, so DecodeSpan's
// initial 0 stands, and this function does not clear `text`.
Status DecodeStatus(std::string_view message, int32_t& code, std::string& text) {
  PbReader reader(message);
  PbField field;
  while (reader.Next(field)) {
    if (field.Is(fields::SpanStatus::kCode, WireType::kVarint)) {
      code = field.AsInt32();
    } else if (field.Is(fields::SpanStatus::kMessage, WireType::kLen)) {
      AssignReusing(text, field.bytes);
    }
  }
  return reader.status();
}

// Scalars are gathered in locals and converted only after the loop, so a repeated scalar field
// keeps its last value. Span attributes collect in builders.record while events and links use
// builders.nested, so event attributes decoded between span attribute fields never mix into the
// span's own map.
Status DecodeSpan(std::string_view message, AttributeBuilders& builders, records::Span& span) {
  ClearForReuse(span);
  json::ObjectBuilder& attributes = builders.record;
  // These count the events and links filled so far. NextElement uses them to refill the reused
  // vectors in place, and the resizes below cut the vectors back to these counts.
  size_t events = 0;
  size_t links = 0;
  uint64_t start = 0;
  uint64_t end = 0;
  int32_t kind = 0;
  int32_t status_code = 0;
  PbReader reader(message);
  PbField field;
  while (reader.Next(field)) {
    switch (field.number) {
      case F::kTraceId:
        if (field.type == WireType::kLen) {
          RETURN_IF_ERROR(IdFromBytes(field.bytes, kTraceIdSize, "trace id", span.trace_id));
        }
        break;
      case F::kSpanId:
        if (field.type == WireType::kLen) {
          RETURN_IF_ERROR(IdFromBytes(field.bytes, kSpanIdSize, "span id", span.span_id));
        }
        break;
      case F::kParentSpanId:
        if (field.type == WireType::kLen) {
          RETURN_IF_ERROR(IdFromBytes(field.bytes, kSpanIdSize, "parent span id", span.parent_span_id));
        }
        break;
      case F::kName:
        if (field.type == WireType::kLen) AssignReusing(span.name, field.bytes);
        break;
      case F::kKind:
        if (field.type == WireType::kVarint) kind = field.AsInt32();
        break;
      case F::kStartTime:
        if (field.type == WireType::kFixed64) start = field.scalar;
        break;
      case F::kEndTime:
        if (field.type == WireType::kFixed64) end = field.scalar;
        break;
      case F::kAttributes:
        if (field.type == WireType::kLen) {
          RETURN_IF_ERROR(DecodeKeyValueProto(field.bytes, BytesText::kHex, 0, attributes, builders.lists));
        }
        break;
      case F::kEvents:
        if (field.type == WireType::kLen) {
          // Each event message fills the next slot of span.events, reusing an element left from
          // the record's earlier use when one is there.
          RETURN_IF_ERROR(DecodeEvent(field.bytes, builders, NextElement(span.events, events)));
        }
        break;
      case F::kLinks:
        if (field.type == WireType::kLen) {
          RETURN_IF_ERROR(DecodeLink(field.bytes, builders, NextElement(span.links, links)));
        }
        break;
      case F::kStatus:
        if (field.type == WireType::kLen) {
          RETURN_IF_ERROR(DecodeStatus(field.bytes, status_code, span.status.message));
        }
        break;
      default: break;
    }
  }
  RETURN_IF_ERROR(reader.status());
  span.kind = records::SpanKindFromNumber(kind);
  span.start_time = Timestamp::FromUnixNanosUnsigned(start);
  span.end_time = Timestamp::FromUnixNanosUnsigned(end);
  span.duration_ms = DurationMs(span.start_time, span.end_time);
  span.status.code = records::SpanStatusCodeFromNumber(status_code);
  // Drops elements left over from reuse. For example, a reused span that held 5 events and now
  // receives a message with 2 has events == 2, so 3 elements go.
  span.events.resize(events);
  span.links.resize(links);
  TrimExcess(span.events);
  TrimExcess(span.links);
  // Built after every attributes field has been read, the same way as for events and links.
  BuildAttributesInto(attributes, span.attributes);
  return Status::Ok();
}

}  // namespace

// Spans are visited one at a time together with their resource and scope. Each one takes the next
// record from `reuse` where that is possible, and a single AttributeBuilders serves every span.
StatusOr<std::vector<records::Span>> DecodeTracesProto(std::string_view request, std::vector<records::Span>* reuse) {
  std::vector<records::Span> spans;
  spans.reserve(CountItemsProto(request));
  AttributeBuilders builders;
  Status status = ForEachItemProto(
      request, [&](std::string_view message, const records::Resource& resource, const records::Scope& scope) {
        records::Span& span = NextRecord(spans, reuse);
        AssignContext(resource, scope, span.resource, span.scope);
        return DecodeSpan(message, builders, span);
      });
  // The first failing span ends the walk, and every span decoded so far is thrown away with it.
  if (!status.ok()) return status;
  return spans;
}

}  // namespace kelvra::otlp
