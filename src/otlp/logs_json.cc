// OTLP/JSON ExportLogsServiceRequest → LogRecord records. Records handed in
// for reuse are refilled field by field, as by the protobuf decoder.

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

// `body` is scratch space reused from record to record.
Status ReadLogRecord(element e, AttributeBuilders& builders, json::Value& body, records::LogRecord& record) {
  // ReadObject fails when the element is not an object, naming "logRecords" in its error; the
  // stream reader gives no errors, so this tree reader words the error a client sees.
  object obj;
  RETURN_IF_ERROR(ReadObject(e, "logRecords", obj));
  // The record is cleared before any key is read, so a record handed in for reuse keeps nothing
  // from its earlier request, and each field the JSON omits stays empty.
  ClearForReuse(record);
  json::ObjectBuilder& attributes = builders.record;
  bool body_set = false;
  // A record without timeUnixNano keeps time zero, the same as the protobuf decoder gives for an
  // absent time field.
  record.timestamp = Timestamp::FromUnixNanosUnsigned(0);
  for (auto member : obj) {
    const std::string_view key = member.key;
    const element value = member.value;
    // A null member counts as absent, as ForEachMember does for the stream reader, so the two
    // readers agree on it.
    if (value.is_null()) continue;
    if (kTime.Matches(key)) {
      RETURN_IF_ERROR(ReadTime(value, "timeUnixNano", record.timestamp));
    } else if (kSeverityNumber.Matches(key)) {
      RETURN_IF_ERROR(ReadEnum(value, "severityNumber", kSeverityNumberNames, record.severity_number));
    } else if (kSeverityText.Matches(key)) {
      std::string_view text;
      RETURN_IF_ERROR(ReadString(value, "severityText", text));
      AssignReusing(record.severity_text, text);
    } else if (kBody.Matches(key)) {
      body_set = false;  // a repeated body replaces the earlier one
      RETURN_IF_ERROR(ReadAnyValue(value, BytesText::kBase64, 0, body, body_set, builders.lists));
    } else if (kAttributes.Matches(key)) {
      // Every "attributes" key adds to the same builder, and the attributes are built into the
      // record only once, after the loop.
      RETURN_IF_ERROR(ReadKeyValues(value, "attributes", BytesText::kHex, 0, attributes, builders.lists));
    } else if (kTraceId.Matches(key)) {
      RETURN_IF_ERROR(ReadId(value, "traceId", kTraceIdSize, record.trace_id));
    } else if (kSpanId.Matches(key)) {
      RETURN_IF_ERROR(ReadId(value, "spanId", kSpanIdSize, record.span_id));
    }
  }
  // The body is applied once, after every key has been read; with no body key, body_set stays
  // false when AssignLogBody is called.
  AssignLogBody(body, body_set, record.body);
  BuildAttributesInto(attributes, record.attributes);
  return Status::Ok();
}

}  // namespace

StatusOr<std::vector<records::LogRecord>> DecodeLogsJsonTree(std::string_view request,
                                                             std::vector<records::LogRecord>* reuse) {
  std::vector<records::LogRecord> records;
  AttributeBuilders builders;  // reused for every record
  json::Value body;
  // ForEachItemJson calls the first callback with a count, so records is reserved once, and then
  // calls the second callback for each log record with its entry's resource and scope.
  Status status = ForEachItemJson(
      request, kLogFields, [&](size_t count) { records.reserve(count); },
      [&](element item, const records::Resource& resource, const records::Scope& scope) {
        // NextRecord is given `reuse` so that records handed in are refilled rather than allocated
        // again.
        records::LogRecord& record = NextRecord(records, reuse);
        AssignContext(resource, scope, record.resource, record.scope);
        return ReadLogRecord(item, builders, body, record);
      });
  if (!status.ok()) return status;
  return records;
}

StatusOr<std::vector<records::LogRecord>> DecodeLogsJson(std::string_view request,
                                                         std::vector<records::LogRecord>* reuse) {
  std::vector<records::LogRecord> records;
  // The single-pass reader is tried first; when it returns false, `records` may hold records it
  // only partly filled.
  if (DecodeLogsJsonStream(request, reuse, records)) return records;
  // The stream pass's records are passed to GiveBack with `reuse` before the tree reader starts
  // over on a vector of its own; the tree reader decides the result and words any error.
  GiveBack(records, reuse);
  return DecodeLogsJsonTree(request, reuse);
}

}  // namespace kelvra::otlp
