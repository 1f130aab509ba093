// Protobuf ExportLogsServiceRequest → LogRecord records. Records handed in
// for reuse are refilled field by field, so their memory is kept.

#include "base/reuse.h"
#include "otlp/body_text.h"
#include "otlp/decode.h"
#include "otlp/proto_common.h"

namespace kelvra::otlp {
namespace {

using F = fields::LogRecord;

// Empties the fields a log record message may leave unset; the rest are
// always written. The id goes too: the store numbers records without one.
void ClearForReuse(store::LogRecord& record) {
  record.id.clear();
  record.severity_number = 0;
  record.severity_text.clear();
  record.trace_id.clear();
  record.span_id.clear();
  record.owner_conn_id.clear();
}

// `body` is scratch space reused from record to record.
Status DecodeLogRecord(std::string_view message, json::ObjectBuilder& attributes, json::Value& body,
                       store::LogRecord& record) {
  ClearForReuse(record);
  bool body_set = false;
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
        if (field.type == WireType::kLen) AssignReusing(record.severity_text, field.bytes);
        break;
      case F::kBody:
        if (field.type == WireType::kLen) {
          OTLP_RETURN_IF_ERROR(DecodeAnyValueInPlace(field.bytes, BytesText::kBase64, 0, body, body_set));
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
  if (!body_set) body = nullptr;
  if (body.IsString()) {
    AssignReusing(record.body, body.AsString());  // the common case, without a temporary
  } else {
    record.body = ValueString(body);
  }
  BuildAttributesInto(attributes, record.attributes);
  return Status::Ok();
}

}  // namespace

StatusOr<std::vector<store::LogRecord>> DecodeLogsProto(std::string_view request,
                                                        std::vector<store::LogRecord>* reuse) {
  std::vector<store::LogRecord> records;
  json::ObjectBuilder attributes;  // reused for every record
  json::Value body;
  Status status = ForEachItemProto(
      request, [&](std::string_view message, const store::Resource& resource, const store::Scope& scope) {
        store::LogRecord& record = records.emplace_back();
        if (reuse != nullptr && !reuse->empty()) {
          record = std::move(reuse->back());
          reuse->pop_back();
        }
        AssignContext(resource, scope, record.resource, record.scope);
        return DecodeLogRecord(message, attributes, body, record);
      });
  if (!status.ok()) return status;
  return records;
}

}  // namespace kelvra::otlp
