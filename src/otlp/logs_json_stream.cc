// OTLP/JSON ExportLogsServiceRequest → LogRecord records in one pass over
// the text (json_stream.h); the same records as the tree reader in
// logs_json.cc.

#include "base/reuse.h"
#include "otlp/json_decoders.h"
#include "otlp/json_field_names.h"
#include "otlp/json_stream.h"
#include "otlp/record_refill.h"

namespace kelvra::otlp {
namespace {

using namespace jsonstream;
using namespace jsonnames;

// Reads the same keys into the same fields, in the same way, as the tree reader's ReadLogRecord,
// because the header requires both readers to decode alike. A false return makes the whole request
// fall back to the tree reader.
bool ReadLogRecord(Cursor& v, AttributeBuilders& builders, json::Value& body, records::LogRecord& record) {
  ClearForReuse(record);
  json::ObjectBuilder& attributes = builders.record;
  bool body_set = false;
  record.timestamp = Timestamp::FromUnixNanosUnsigned(0);
  // ForEachMember checks the braces and skips null members; each callback must consume its
  // member's value, which is why unknown keys end in SkipValid.
  const bool read = ForEachMember(v, [&](std::string_view key, Cursor& member) {
    if (kTime.Matches(key)) return ReadTime(member, record.timestamp);
    if (kSeverityNumber.Matches(key)) return ReadEnum(member, kSeverityNumberNames, record.severity_number);
    if (kSeverityText.Matches(key)) return ReadStringInto(member, record.severity_text);
    if (kBody.Matches(key)) {
      // The flag is reset so that, as in the tree reader, a second body key replaces the earlier
      // body.
      body_set = false;  // a repeated body replaces the earlier one
      return ReadAnyValue(member, BytesText::kBase64, 0, body, body_set, builders.lists);
    }
    if (kAttributes.Matches(key)) return ReadKeyValues(member, BytesText::kHex, 0, attributes, builders.lists);
    if (kTraceId.Matches(key)) return ReadId(member, kTraceIdSize, record.trace_id);
    if (kSpanId.Matches(key)) return ReadId(member, kSpanIdSize, record.span_id);
    return SkipValid(member);
  });
  // On failure the record is left half filled; this does no harm, because the fallback decodes the
  // whole request again.
  if (!read) return false;
  AssignLogBody(body, body_set, record.body);
  BuildAttributesInto(attributes, record.attributes);
  return true;
}

}  // namespace

bool DecodeLogsJsonStream(std::string_view request, std::vector<records::LogRecord>* reuse,
                          std::vector<records::LogRecord>& out) {
  AttributeBuilders builders;
  json::Value body;
  // ForEachItem reserves room in `out` as it goes and fails unless the whole text was consumed, so
  // this call needs no count callback.
  return ForEachItem(request, kLogFields, out,
                     [&](Cursor& item, const records::Resource& resource, const records::Scope& scope) {
                       records::LogRecord& record = NextRecord(out, reuse);
                       AssignContext(resource, scope, record.resource, record.scope);
                       return ReadLogRecord(item, builders, body, record);
                     });
}

}  // namespace kelvra::otlp
