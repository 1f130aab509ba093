#pragma once
// The member names the two OTLP/JSON readers (json_common.h and
// json_stream.h) look for, and the names of enum values.

#include <string_view>

#include "base/text_compare.h"

namespace kelvra::otlp::jsonin {

// The names a field goes by: lowerCamelCase as OTLP/JSON writes it and the
// protobuf snake_case name, which protobuf JSON readers accept as well.
struct FieldName {
  std::string_view camel;
  std::string_view snake;
  constexpr FieldName(std::string_view both) : camel(both), snake(both) {}
  constexpr FieldName(std::string_view c, std::string_view s) : camel(c), snake(s) {}
  bool Matches(std::string_view key) const { return TextEqual(key, camel) || TextEqual(key, snake); }
};

// The list keys of one signal's request, resource entries and scope entries.
struct SignalFields {
  FieldName resource_entries;
  FieldName scope_entries;
  FieldName items;
};

}  // namespace kelvra::otlp::jsonin

namespace kelvra::otlp::jsonnames {

using jsonin::FieldName;
using jsonin::SignalFields;

// Resource and scope entries, attributes and values.
inline constexpr FieldName kResource("resource");
inline constexpr FieldName kScope("scope");
inline constexpr FieldName kSchemaUrl("schemaUrl", "schema_url");
inline constexpr FieldName kAttributes("attributes");
inline constexpr FieldName kName("name");
inline constexpr FieldName kVersion("version");
inline constexpr FieldName kKey("key");
inline constexpr FieldName kValue("value");
inline constexpr FieldName kValues("values");
inline constexpr FieldName kStringValue("stringValue", "string_value");
inline constexpr FieldName kBoolValue("boolValue", "bool_value");
inline constexpr FieldName kIntValue("intValue", "int_value");
inline constexpr FieldName kDoubleValue("doubleValue", "double_value");
inline constexpr FieldName kArrayValue("arrayValue", "array_value");
inline constexpr FieldName kKvlistValue("kvlistValue", "kvlist_value");
inline constexpr FieldName kBytesValue("bytesValue", "bytes_value");

// Spans and log records.
inline constexpr SignalFields kTraceFields{
    {"resourceSpans", "resource_spans"}, {"scopeSpans", "scope_spans"}, {"spans"}};
inline constexpr SignalFields kLogFields{
    {"resourceLogs", "resource_logs"}, {"scopeLogs", "scope_logs"}, {"logRecords", "log_records"}};
inline constexpr FieldName kTraceId("traceId", "trace_id");
inline constexpr FieldName kSpanId("spanId", "span_id");
inline constexpr FieldName kParentSpanId("parentSpanId", "parent_span_id");
inline constexpr FieldName kKind("kind");
inline constexpr FieldName kStartTime("startTimeUnixNano", "start_time_unix_nano");
inline constexpr FieldName kEndTime("endTimeUnixNano", "end_time_unix_nano");
inline constexpr FieldName kTime("timeUnixNano", "time_unix_nano");
inline constexpr FieldName kEvents("events");
inline constexpr FieldName kLinks("links");
inline constexpr FieldName kStatus("status");
inline constexpr FieldName kMessage("message");
inline constexpr FieldName kCode("code");
inline constexpr FieldName kSeverityNumber("severityNumber", "severity_number");
inline constexpr FieldName kSeverityText("severityText", "severity_text");
inline constexpr FieldName kBody("body");

// Enum values by name; the name at index i means i.
inline constexpr std::string_view kSpanKindNames[] = {
    "SPAN_KIND_UNSPECIFIED", "SPAN_KIND_INTERNAL", "SPAN_KIND_SERVER",
    "SPAN_KIND_CLIENT",      "SPAN_KIND_PRODUCER", "SPAN_KIND_CONSUMER",
};
inline constexpr std::string_view kStatusCodeNames[] = {"STATUS_CODE_UNSET", "STATUS_CODE_OK", "STATUS_CODE_ERROR"};
inline constexpr std::string_view kSeverityNumberNames[] = {
    "SEVERITY_NUMBER_UNSPECIFIED", "SEVERITY_NUMBER_TRACE", "SEVERITY_NUMBER_TRACE2", "SEVERITY_NUMBER_TRACE3",
    "SEVERITY_NUMBER_TRACE4",      "SEVERITY_NUMBER_DEBUG", "SEVERITY_NUMBER_DEBUG2", "SEVERITY_NUMBER_DEBUG3",
    "SEVERITY_NUMBER_DEBUG4",      "SEVERITY_NUMBER_INFO",  "SEVERITY_NUMBER_INFO2",  "SEVERITY_NUMBER_INFO3",
    "SEVERITY_NUMBER_INFO4",       "SEVERITY_NUMBER_WARN",  "SEVERITY_NUMBER_WARN2",  "SEVERITY_NUMBER_WARN3",
    "SEVERITY_NUMBER_WARN4",       "SEVERITY_NUMBER_ERROR", "SEVERITY_NUMBER_ERROR2", "SEVERITY_NUMBER_ERROR3",
    "SEVERITY_NUMBER_ERROR4",      "SEVERITY_NUMBER_FATAL", "SEVERITY_NUMBER_FATAL2", "SEVERITY_NUMBER_FATAL3",
    "SEVERITY_NUMBER_FATAL4",
};

}  // namespace kelvra::otlp::jsonnames
