// Protobuf ExportLogsServiceRequest → LogRecord records.

#include "otlp/body_text.h"
#include "otlp/decode.h"
#include "otlp/proto_common.h"

namespace kelvra::otlp {
namespace {

using F = fields::LogRecord;

Status DecodeLogRecord(std::string_view message, json::ObjectBuilder& attributes, store::LogRecord& record) {
  json::Value body;
  uint64_t time = 0;
  PbReader reader(message);
  PbField field;
  while (reader.Next(field)) {
    switch (field.number) {
      case F::kTime:
        if (field.type == WireType::kFixed64) time = field.scalar;
        break;
      case F::kSeverityNumber:
        if (field.type == WireType::kVarint) record.severity_number = field.AsInt32();
        break;
      case F::kSeverityText:
        if (field.type == WireType::kLen) record.severity_text.assign(field.bytes);
        break;
      case F::kBody:
        if (field.type == WireType::kLen) {
          OTLP_RETURN_IF_ERROR(DecodeAnyValueProto(field.bytes, BytesText::kBase64, 0, body));
        }
        break;
      case F::kAttributes:
        if (field.type == WireType::kLen) {
          OTLP_RETURN_IF_ERROR(DecodeKeyValueProto(field.bytes, BytesText::kHex, 0, attributes));
        }
        break;
      case F::kTraceId:
        if (field.type == WireType::kLen) {
          OTLP_RETURN_IF_ERROR(IdFromBytes(field.bytes, kTraceIdSize, "trace id", record.trace_id));
        }
        break;
      case F::kSpanId:
        if (field.type == WireType::kLen) {
          OTLP_RETURN_IF_ERROR(IdFromBytes(field.bytes, kSpanIdSize, "span id", record.span_id));
        }
        break;
      default:
        break;
    }
  }
  OTLP_RETURN_IF_ERROR(reader.status());
  // The observed time is not used, even when the record's own time is zero.
  record.timestamp = Timestamp::FromUnixNanosUnsigned(time);
  record.body = ValueString(body);
  record.attributes = ShareAttributes(attributes.Build());
  return Status::Ok();
}

}  // namespace

StatusOr<std::vector<store::LogRecord>> DecodeLogsProto(std::string_view request) {
  std::vector<store::LogRecord> records;
  json::ObjectBuilder attributes;  // reused for every record
  Status status = ForEachItemProto(
      request, [&](std::string_view message, const store::Resource& resource, const store::Scope& scope) {
        store::LogRecord& record = records.emplace_back();
        record.resource = resource;
        record.scope = scope;
        return DecodeLogRecord(message, attributes, record);
      });
  if (!status.ok()) return status;
  return records;
}

}  // namespace kelvra::otlp
