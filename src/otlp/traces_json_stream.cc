// OTLP/JSON ExportTraceServiceRequest → Span records in one pass over the
// text (json_stream.h); the same records as the tree reader in
// traces_json.cc.

#include "base/reuse.h"
#include "otlp/json_decoders.h"
#include "otlp/json_field_names.h"
#include "otlp/json_stream.h"
#include "otlp/record_refill.h"

namespace kelvra::otlp {
namespace {

using namespace jsonstream;
using namespace jsonnames;

// Mirrors the tree reader's ReadEvent. Each callback returns false to stop ForEachMember at the
// first bad member.
bool ReadEvent(Cursor& v, AttributeBuilders& builders, records::SpanEvent& event) {
  json::ObjectBuilder& attributes = builders.nested;
  event.name.clear();
  event.timestamp = Timestamp::FromUnixNanosUnsigned(0);
  const bool read = ForEachMember(v, [&](std::string_view key, Cursor& member) {
    if (kTime.Matches(key)) return ReadTime(member, event.timestamp);
    if (kName.Matches(key)) return ReadStringInto(member, event.name);
    if (kAttributes.Matches(key)) return ReadKeyValues(member, BytesText::kHex, 0, attributes, builders.lists);
    // An unknown key still has to be consumed so the cursor moves past its value. SkipValid does
    // this and also checks that the value is well-formed.
    return SkipValid(member);
  });
  // On failure the event's attributes are left unbuilt. DecodeTracesJson then throws away this
  // pass and decodes again with the tree reader.
  if (!read) return false;
  BuildAttributesInto(attributes, event.attributes);
  return true;
}

bool ReadLink(Cursor& v, AttributeBuilders& builders, records::SpanLink& link) {
  json::ObjectBuilder& attributes = builders.nested;
  link.trace_id.clear();
  link.span_id.clear();
  const bool read = ForEachMember(v, [&](std::string_view key, Cursor& member) {
    if (kTraceId.Matches(key)) return ReadId(member, kTraceIdSize, link.trace_id);
    if (kSpanId.Matches(key)) return ReadId(member, kSpanIdSize, link.span_id);
    if (kAttributes.Matches(key)) return ReadKeyValues(member, BytesText::kHex, 0, attributes, builders.lists);
    return SkipValid(member);
  });
  if (!read) return false;
  BuildAttributesInto(attributes, link.attributes);
  return true;
}

// Only the members that are present are written, so an absent code keeps the caller's 0.
bool ReadStatus(Cursor& v, int32_t& code, std::string& message) {
  return ForEachMember(v, [&](std::string_view key, Cursor& member) {
    if (kCode.Matches(key)) return ReadEnum(member, kStatusCodeNames, code);
    if (kMessage.Matches(key)) return ReadStringInto(member, message);
    return SkipValid(member);
  });
}

// Reads a list of events or links into `list`, refilling the elements it
// already holds.
template <typename T, typename ReadFn>
bool ReadList(Cursor& v, AttributeBuilders& builders, std::vector<T>& list, ReadFn&& read) {
  size_t used = 0;
  // A failure returns before the resize, so `list` may still hold old elements. This only happens
  // when the whole stream pass is being abandoned.
  if (!ForEachElement(v, [&](Cursor& item) { return read(item, builders, NextElement(list, used)); })) return false;
  list.resize(used);
  TrimExcess(list);
  return true;
}

// Same steps and defaults as the tree reader's ReadSpan, so both readers produce identical
// records.
bool ReadSpan(Cursor& v, AttributeBuilders& builders, records::Span& span) {
  ClearForReuse(span);
  json::ObjectBuilder& attributes = builders.record;
  int32_t kind = 0;
  int32_t status_code = 0;
  bool events = false;
  bool links = false;
  span.start_time = Timestamp::FromUnixNanosUnsigned(0);
  span.end_time = Timestamp::FromUnixNanosUnsigned(0);
  const bool read = ForEachMember(v, [&](std::string_view key, Cursor& member) {
    if (kTraceId.Matches(key)) return ReadId(member, kTraceIdSize, span.trace_id);
    if (kSpanId.Matches(key)) return ReadId(member, kSpanIdSize, span.span_id);
    if (kParentSpanId.Matches(key)) return ReadId(member, kSpanIdSize, span.parent_span_id);
    if (kName.Matches(key)) return ReadStringInto(member, span.name);
    if (kKind.Matches(key)) return ReadEnum(member, kSpanKindNames, kind);
    if (kStartTime.Matches(key)) return ReadTime(member, span.start_time);
    if (kEndTime.Matches(key)) return ReadTime(member, span.end_time);
    if (kAttributes.Matches(key)) return ReadKeyValues(member, BytesText::kHex, 0, attributes, builders.lists);
    if (kEvents.Matches(key)) {
      // The flag is set before the list is read. If the read fails, ForEachMember stops and the
      // flag is never used.
      events = true;
      return ReadList(member, builders, span.events, ReadEvent);
    }
    if (kLinks.Matches(key)) {
      links = true;
      return ReadList(member, builders, span.links, ReadLink);
    }
    if (kStatus.Matches(key)) return ReadStatus(member, status_code, span.status.message);
    return SkipValid(member);
  });
  // Returns before the derived fields are set. The span is then refilled by the tree reader's
  // fallback pass.
  if (!read) return false;
  if (!events) span.events.clear();
  if (!links) span.links.clear();
  span.kind = records::SpanKindFromNumber(kind);
  span.duration_ms = DurationMs(span.start_time, span.end_time);
  span.status.code = records::SpanStatusCodeFromNumber(status_code);
  BuildAttributesInto(attributes, span.attributes);
  return true;
}

}  // namespace

// Spans are added to the caller's `out` rather than to a local vector, so that on a false result
// DecodeTracesJson can give the partly filled records back to `reuse`.
bool DecodeTracesJsonStream(std::string_view request, std::vector<records::Span>* reuse,
                            std::vector<records::Span>& out) {
  AttributeBuilders builders;
  return ForEachItem(request, kTraceFields, out,
                     [&](Cursor& item, const records::Resource& resource, const records::Scope& scope) {
                       records::Span& span = NextRecord(out, reuse);
                       AssignContext(resource, scope, span.resource, span.scope);
                       return ReadSpan(item, builders, span);
                     });
}

}  // namespace kelvra::otlp
