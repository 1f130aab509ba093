// OTLP/JSON ExportTraceServiceRequest → Span records. Records handed in for
// reuse are refilled field by field, as by the protobuf decoder.

#include "base/reuse.h"
#include "otlp/decode.h"
#include "otlp/json_common.h"
#include "otlp/json_decoders.h"
#include "otlp/json_field_names.h"
#include "otlp/record_refill.h"

namespace kelvra::otlp {
namespace {

using namespace jsonin;
using namespace jsonnames;

// Name and timestamp are reset first because the event may be a reused one, and a member that is
// absent or null would otherwise keep the earlier value. Attributes are collected in
// builders.nested rather than builders.record, so an event's attributes never mix with those of
// the span being read around it.
Status ReadEvent(element e, AttributeBuilders& builders, records::SpanEvent& event) {
  object obj;
  RETURN_IF_ERROR(ReadObject(e, "events", obj));
  json::ObjectBuilder& attributes = builders.nested;
  event.name.clear();
  event.timestamp = Timestamp::FromUnixNanosUnsigned(0);
  for (auto member : obj) {
    // A null member is treated as absent and leaves the reset value in place.
    if (member.value.is_null()) continue;
    if (kTime.Matches(member.key)) {
      RETURN_IF_ERROR(ReadTime(member.value, "event timeUnixNano", event.timestamp));
    } else if (kName.Matches(member.key)) {
      std::string_view name;
      RETURN_IF_ERROR(ReadString(member.value, "event name", name));
      AssignReusing(event.name, name);
    } else if (kAttributes.Matches(member.key)) {
      RETURN_IF_ERROR(ReadKeyValues(member.value, "event attributes", BytesText::kHex, 0, attributes, builders.lists));
    }
  }
  // Runs even when there was no attributes member, so the event's attributes are always rebuilt
  // from this object alone.
  BuildAttributesInto(attributes, event.attributes);
  return Status::Ok();
}

// Both ids are cleared before reading, for the same reuse reason as in ReadEvent. ReadId checks
// each id against its expected size.
Status ReadLink(element e, AttributeBuilders& builders, records::SpanLink& link) {
  object obj;
  RETURN_IF_ERROR(ReadObject(e, "links", obj));
  json::ObjectBuilder& attributes = builders.nested;
  link.trace_id.clear();
  link.span_id.clear();
  for (auto member : obj) {
    if (member.value.is_null()) continue;
    if (kTraceId.Matches(member.key)) {
      RETURN_IF_ERROR(ReadId(member.value, "link traceId", kTraceIdSize, link.trace_id));
    } else if (kSpanId.Matches(member.key)) {
      RETURN_IF_ERROR(ReadId(member.value, "link spanId", kSpanIdSize, link.span_id));
    } else if (kAttributes.Matches(member.key)) {
      RETURN_IF_ERROR(ReadKeyValues(member.value, "link attributes", BytesText::kHex, 0, attributes, builders.lists));
    }
  }
  BuildAttributesInto(attributes, link.attributes);
  return Status::Ok();
}

// Code and message are only written when present. An absent code keeps the 0 that ReadSpan starts
// with.
Status ReadStatus(element e, int32_t& code, std::string& message) {
  object obj;
  RETURN_IF_ERROR(ReadObject(e, "status", obj));
  for (auto member : obj) {
    if (member.value.is_null()) continue;
    if (kCode.Matches(member.key)) {
      RETURN_IF_ERROR(ReadEnum(member.value, "status code", kStatusCodeNames, code));
    } else if (kMessage.Matches(member.key)) {
      std::string_view text;
      RETURN_IF_ERROR(ReadString(member.value, "status message", text));
      AssignReusing(message, text);
    }
  }
  return Status::Ok();
}

// Reads a list of events or links into `list`, refilling the elements it
// already holds.
template <typename T, typename ReadFn>
Status ReadList(element value, std::string_view field, AttributeBuilders& builders, std::vector<T>& list,
                ReadFn&& read) {
  array items;
  RETURN_IF_ERROR(ReadArray(value, field, items));
  // `used` counts the elements filled so far. NextElement hands out the element at that position,
  // so existing elements are refilled in order.
  size_t used = 0;
  for (element item : items) RETURN_IF_ERROR(read(item, builders, NextElement(list, used)));
  // Drops elements left over from an earlier, longer list. For example, a reused span with 3
  // events and JSON with 2 ends with `used` at 2, so the third event is removed.
  list.resize(used);
  TrimExcess(list);
  return Status::Ok();
}

// ClearForReuse runs before the members are read because this span may be a reused record. Kind
// and status code are gathered as plain numbers and converted only after the loop, so an absent
// member converts from 0.
Status ReadSpan(element e, AttributeBuilders& builders, records::Span& span) {
  object obj;
  RETURN_IF_ERROR(ReadObject(e, "spans", obj));
  ClearForReuse(span);
  json::ObjectBuilder& attributes = builders.record;
  int32_t kind = 0;
  int32_t status_code = 0;
  // ReadList runs only when the member is present, so these flags record whether the old events
  // and links still have to be cleared below.
  bool events = false;
  bool links = false;
  span.start_time = Timestamp::FromUnixNanosUnsigned(0);
  span.end_time = Timestamp::FromUnixNanosUnsigned(0);
  for (auto member : obj) {
    const std::string_view key = member.key;
    const element value = member.value;
    if (value.is_null()) continue;
    if (kTraceId.Matches(key)) {
      RETURN_IF_ERROR(ReadId(value, "traceId", kTraceIdSize, span.trace_id));
    } else if (kSpanId.Matches(key)) {
      RETURN_IF_ERROR(ReadId(value, "spanId", kSpanIdSize, span.span_id));
    } else if (kParentSpanId.Matches(key)) {
      RETURN_IF_ERROR(ReadId(value, "parentSpanId", kSpanIdSize, span.parent_span_id));
    } else if (kName.Matches(key)) {
      std::string_view name;
      RETURN_IF_ERROR(ReadString(value, "name", name));
      AssignReusing(span.name, name);
    } else if (kKind.Matches(key)) {
      RETURN_IF_ERROR(ReadEnum(value, "kind", kSpanKindNames, kind));
    } else if (kStartTime.Matches(key)) {
      RETURN_IF_ERROR(ReadTime(value, "startTimeUnixNano", span.start_time));
    } else if (kEndTime.Matches(key)) {
      RETURN_IF_ERROR(ReadTime(value, "endTimeUnixNano", span.end_time));
    } else if (kAttributes.Matches(key)) {
      RETURN_IF_ERROR(ReadKeyValues(value, "attributes", BytesText::kHex, 0, attributes, builders.lists));
    } else if (kEvents.Matches(key)) {
      RETURN_IF_ERROR(ReadList(value, "events", builders, span.events, ReadEvent));
      events = true;
    } else if (kLinks.Matches(key)) {
      RETURN_IF_ERROR(ReadList(value, "links", builders, span.links, ReadLink));
      links = true;
    } else if (kStatus.Matches(key)) {
      RETURN_IF_ERROR(ReadStatus(value, status_code, span.status.message));
    }
  }
  if (!events) span.events.clear();
  if (!links) span.links.clear();
  span.kind = records::SpanKindFromNumber(kind);
  // The duration is derived only after the loop because the start and end times may appear in
  // either order in the object.
  span.duration_ms = DurationMs(span.start_time, span.end_time);
  span.status.code = records::SpanStatusCodeFromNumber(status_code);
  BuildAttributesInto(attributes, span.attributes);
  return Status::Ok();
}

}  // namespace

// ForEachItemJson first reports the item count so `spans` can be reserved, then passes each span
// element with its resource and scope. One AttributeBuilders is reused for every span in the
// request. NextRecord may hand out a record passed in through `reuse`, so ReadSpan must overwrite
// or clear every field.
StatusOr<std::vector<records::Span>> DecodeTracesJsonTree(std::string_view request, std::vector<records::Span>* reuse) {
  std::vector<records::Span> spans;
  AttributeBuilders builders;
  Status status = ForEachItemJson(
      request, kTraceFields, [&](size_t count) { spans.reserve(count); },
      [&](element item, const records::Resource& resource, const records::Scope& scope) {
        records::Span& span = NextRecord(spans, reuse);
        // Resource and scope are assigned before ReadSpan, so the span already carries its context
        // when the member reads start.
        AssignContext(resource, scope, span.resource, span.scope);
        return ReadSpan(item, builders, span);
      });
  // The spans filled so far are dropped together with the local vector.
  if (!status.ok()) return status;
  return spans;
}

StatusOr<std::vector<records::Span>> DecodeTracesJson(std::string_view request, std::vector<records::Span>* reuse) {
  std::vector<records::Span> spans;
  // The one-pass stream reader is tried first.
  if (DecodeTracesJsonStream(request, reuse, spans)) return spans;
  // When the stream reader returns false, it reports no cause, so the spans it had already filled
  // are given back to `reuse`. The tree reader then decodes from the start and returns a Status
  // that names the failing field.
  GiveBack(spans, reuse);
  return DecodeTracesJsonTree(request, reuse);
}

}  // namespace kelvra::otlp
