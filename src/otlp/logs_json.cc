// OTLP/JSON ExportLogsServiceRequest → LogRecord records. Records handed in
// for reuse are refilled field by field, as by the protobuf decoder.

#include "base/reuse.h"
#include "otlp/decode.h"
#include "otlp/json_common.h"
#include "otlp/record_refill.h"

namespace kelvra::otlp {
namespace {

using namespace jsonin;

const SignalFields kLogFields{
    {"resourceLogs", "resource_logs"}, {"scopeLogs", "scope_logs"}, {"logRecords", "log_records"}};

const FieldName kTime("timeUnixNano", "time_unix_nano");
const FieldName kSeverityNumber("severityNumber", "severity_number");
const FieldName kSeverityText("severityText", "severity_text");
const FieldName kBody("body");
const FieldName kAttributes("attributes");
const FieldName kTraceId("traceId", "trace_id");
const FieldName kSpanId("spanId", "span_id");

constexpr std::string_view kSeverityNames[] = {
    "SEVERITY_NUMBER_UNSPECIFIED", "SEVERITY_NUMBER_TRACE", "SEVERITY_NUMBER_TRACE2", "SEVERITY_NUMBER_TRACE3",
    "SEVERITY_NUMBER_TRACE4",      "SEVERITY_NUMBER_DEBUG", "SEVERITY_NUMBER_DEBUG2", "SEVERITY_NUMBER_DEBUG3",
    "SEVERITY_NUMBER_DEBUG4",      "SEVERITY_NUMBER_INFO",  "SEVERITY_NUMBER_INFO2",  "SEVERITY_NUMBER_INFO3",
    "SEVERITY_NUMBER_INFO4",       "SEVERITY_NUMBER_WARN",  "SEVERITY_NUMBER_WARN2",  "SEVERITY_NUMBER_WARN3",
    "SEVERITY_NUMBER_WARN4",       "SEVERITY_NUMBER_ERROR", "SEVERITY_NUMBER_ERROR2", "SEVERITY_NUMBER_ERROR3",
    "SEVERITY_NUMBER_ERROR4",      "SEVERITY_NUMBER_FATAL", "SEVERITY_NUMBER_FATAL2", "SEVERITY_NUMBER_FATAL3",
    "SEVERITY_NUMBER_FATAL4",
};

// `body` is scratch space reused from record to record.
Status ReadLogRecord(element e, AttributeBuilders& builders, json::Value& body, records::LogRecord& record) {
  object obj;
  RETURN_IF_ERROR(ReadObject(e, "logRecords", obj));
  ClearForReuse(record);
  json::ObjectBuilder& attributes = builders.record;
  bool body_set = false;
  record.timestamp = Timestamp::FromUnixNanosUnsigned(0);
  for (auto member : obj) {
    const std::string_view key = member.key;
    const element value = member.value;
    if (value.is_null()) continue;
    if (kTime.Matches(key)) {
      RETURN_IF_ERROR(ReadTime(value, "timeUnixNano", record.timestamp));
    } else if (kSeverityNumber.Matches(key)) {
      RETURN_IF_ERROR(ReadEnum(value, "severityNumber", kSeverityNames, record.severity_number));
    } else if (kSeverityText.Matches(key)) {
      std::string_view text;
      RETURN_IF_ERROR(ReadString(value, "severityText", text));
      AssignReusing(record.severity_text, text);
    } else if (kBody.Matches(key)) {
      body_set = false;  // a repeated body replaces the earlier one
      RETURN_IF_ERROR(ReadAnyValue(value, BytesText::kBase64, 0, body, body_set, builders.lists));
    } else if (kAttributes.Matches(key)) {
      RETURN_IF_ERROR(ReadKeyValues(value, "attributes", BytesText::kHex, 0, attributes, builders.lists));
    } else if (kTraceId.Matches(key)) {
      RETURN_IF_ERROR(ReadId(value, "traceId", kTraceIdSize, record.trace_id));
    } else if (kSpanId.Matches(key)) {
      RETURN_IF_ERROR(ReadId(value, "spanId", kSpanIdSize, record.span_id));
    }
  }
  AssignLogBody(body, body_set, record.body);
  BuildAttributesInto(attributes, record.attributes);
  return Status::Ok();
}

}  // namespace

StatusOr<std::vector<records::LogRecord>> DecodeLogsJson(std::string_view request,
                                                         std::vector<records::LogRecord>* reuse) {
  std::vector<records::LogRecord> records;
  AttributeBuilders builders;  // reused for every record
  json::Value body;
  Status status = ForEachItemJson(
      request, kLogFields, [&](size_t count) { records.reserve(count); },
      [&](element item, const records::Resource& resource, const records::Scope& scope) {
        records::LogRecord& record = NextRecord(records, reuse);
        AssignContext(resource, scope, record.resource, record.scope);
        return ReadLogRecord(item, builders, body, record);
      });
  if (!status.ok()) return status;
  return records;
}

}  // namespace kelvra::otlp
