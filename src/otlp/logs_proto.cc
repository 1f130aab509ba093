// Protobuf ExportLogsServiceRequest → LogRecord records. Records handed in
// for reuse are refilled field by field, so their memory is kept.

#include "base/reuse.h"
#include "otlp/decode.h"
#include "otlp/proto_common.h"

namespace kelvra::otlp {
namespace {

using F = fields::LogRecord;

// `body` is scratch space reused from record to record.
Status DecodeLogRecord(std::string_view message, AttributeBuilders& builders, json::Value& body,
                       records::LogRecord& record) {
  json::ObjectBuilder& attributes = builders.record;
  ClearForReuse(record);
  bool body_set = false;
  // The raw nanoseconds are kept and converted once after the loop; an absent field leaves 0,
  // which matches the JSON readers' zero timestamp.
  uint64_t time = 0;
  PbReader reader(message);
  PbField field;
  // A field whose wire type does not match is skipped rather than rejected, and unknown field
  // numbers fall to the default case.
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
          // Each body occurrence is decoded in place into the scratch value; body_set tells
          // AssignLogBody, after the loop, whether any body was seen.
          RETURN_IF_ERROR(DecodeAnyValueInPlace(field.bytes, BytesText::kBase64, 0, body, body_set, builders.lists));
        }
        break;
      case F::kAttributes:
        if (field.type == WireType::kLen) {
          // Each KeyValue message adds to the shared builder, so attributes from repeated fields
          // accumulate until they are built after the loop.
          RETURN_IF_ERROR(DecodeKeyValueProto(field.bytes, BytesText::kHex, 0, attributes, builders.lists));
        }
        break;
      case F::kTraceId:
        if (field.type == WireType::kLen) {
          // IdFromBytes checks the length against kTraceIdSize and names "trace id" in its error.
          RETURN_IF_ERROR(IdFromBytes(field.bytes, kTraceIdSize, "trace id", record.trace_id));
        }
        break;
      case F::kSpanId:
        if (field.type == WireType::kLen) {
          RETURN_IF_ERROR(IdFromBytes(field.bytes, kSpanIdSize, "span id", record.span_id));
        }
        break;
      default: break;
    }
  }
  // Next stops on malformed wire data, so the reader's status is checked after the loop to tell a
  // clean end from a broken message.
  RETURN_IF_ERROR(reader.status());
  // The observed time is not used, even when the record's own time is zero.
  record.timestamp = Timestamp::FromUnixNanosUnsigned(time);
  AssignLogBody(body, body_set, record.body);
  BuildAttributesInto(attributes, record.attributes);
  return Status::Ok();
}

}  // namespace

StatusOr<std::vector<records::LogRecord>> DecodeLogsProto(std::string_view request,
                                                          std::vector<records::LogRecord>* reuse) {
  std::vector<records::LogRecord> records;
  // The log records are counted before decoding, so the vector is reserved once for the whole
  // request.
  records.reserve(CountItemsProto(request));
  AttributeBuilders builders;  // reused for every record
  json::Value body;
  Status status = ForEachItemProto(
      request, [&](std::string_view message, const records::Resource& resource, const records::Scope& scope) {
        records::LogRecord& record = NextRecord(records, reuse);
        AssignContext(resource, scope, record.resource, record.scope);
        return DecodeLogRecord(message, builders, body, record);
      });
  if (!status.ok()) return status;
  return records;
}

}  // namespace kelvra::otlp
