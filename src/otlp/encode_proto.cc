/*
 * Encodes decoded trace, metric and log records back into OTLP protobuf export requests.
 * EncodeRequest walks the records with ForEachResourceAndScopeRun. It opens one resource entry per
 * resource run and one scope entry per scope run, and a per-signal callback writes each run's
 * items through WriteSpan, WriteMetrics or WriteLog. WriteMetrics also groups adjacent points of
 * one metric. All writing goes through one PbWriter, whose BeginMessage and EndMessage calls must
 * pair up. Most fields that hold their default are left out: empty text, zero enums and flags, and
 * non-positive times.
 */
#include "otlp/encode.h"

#include <span>

#include "otlp/convert.h"
#include "otlp/pb_writer.h"
#include "otlp/proto_fields.h"
#include "otlp/record_grouping.h"

namespace kelvra::otlp {
namespace {

// Declared ahead of its definition because WriteKeyValues and WriteAnyValue call each other for
// nested key/value lists.
void WriteAnyValue(PbWriter& w, const json::Value& v);

// Writes each entry as its own KeyValue message under `field`, in the object's iteration order,
// with the value nested as an AnyValue message; a null value therefore gives an empty AnyValue.
void WriteKeyValues(PbWriter& w, uint32_t field, const json::Object& object) {
  for (const auto& [key, value] : object) {
    w.BeginMessage(field);
    w.Bytes(fields::KeyValue::kKey, key);
    w.BeginMessage(fields::KeyValue::kValue);
    WriteAnyValue(w, value);
    w.EndMessage();
    w.EndMessage();
  }
}

// An absent attribute map writes nothing, the same as an empty one.
void WriteAttributes(PbWriter& w, uint32_t field, const json::AttributeMap& attributes) {
  if (attributes) WriteKeyValues(w, field, *attributes);
}

// The body of an AnyValue message; null writes nothing (the empty value).
void WriteAnyValue(PbWriter& w, const json::Value& v) {
  switch (v.type()) {
    case json::Value::Type::kNull: break;
    case json::Value::Type::kBool: w.Varint(fields::AnyValue::kBool, v.AsBool()); break;
    // A negative integer is cast to its two's-complement uint64, the usual protobuf int64 varint
    // form, so -1 takes ten bytes.
    case json::Value::Type::kInt: w.Varint(fields::AnyValue::kInt, static_cast<uint64_t>(v.AsInt())); break;
    case json::Value::Type::kDouble: w.Double(fields::AnyValue::kDouble, v.AsDouble()); break;
    case json::Value::Type::kString: w.Bytes(fields::AnyValue::kString, v.AsString()); break;
    // Each element becomes its own AnyValue message inside the ArrayValue, so a null element still
    // keeps its place as an empty message.
    case json::Value::Type::kArray:
      w.BeginMessage(fields::AnyValue::kArray);
      for (const json::Value& element : v.AsArray()) {
        w.BeginMessage(fields::ValueList::kValues);
        WriteAnyValue(w, element);
        w.EndMessage();
      }
      w.EndMessage();
      break;
    case json::Value::Type::kObject:
      w.BeginMessage(fields::AnyValue::kKvlist);
      // Object entries go out as KeyValue messages under the same field number that array elements
      // use.
      WriteKeyValues(w, fields::ValueList::kValues, v.AsObject());
      w.EndMessage();
      break;
  }
}

// Ids are stored as hex text; empty (all-zero) ids are left out.
void WriteId(PbWriter& w, uint32_t field, const std::string& hex) {
  // An odd length cannot form whole bytes, so the field is skipped; an empty id also writes
  // nothing.
  if (hex.empty() || hex.size() % 2 != 0) return;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Two hex digits make one byte, so "0a1F" gives the bytes 0x0a and 0x1f. Any non-hex digit drops
  // the whole id before anything is written.
  std::string raw(hex.size() / 2, '\0');
  for (size_t i = 0; i < raw.size(); ++i) {
    const int hi = nibble(hex[2 * i]);
    const int lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return;
    raw[i] = static_cast<char>(hi * 16 + lo);
  }
  w.Bytes(field, raw);
}

void WriteText(PbWriter& w, uint32_t field, const std::string& text) {
  if (!text.empty()) w.Bytes(field, text);
}

void WriteTime(PbWriter& w, uint32_t field, Timestamp t) {
  const int64_t nanos = t.UnixNanos();
  // Zero and negative times are left out, so the epoch itself is not written and decodes as the
  // default.
  if (nanos > 0) w.Fixed64(field, static_cast<uint64_t>(nanos));
}

// Writes a request: runs of records with one resource and scope become one
// resource entry and one scope entry; write_items(first, last) writes the
// items of a run [first, last).
template <typename Record, typename WriteItems>
std::string EncodeRequest(const std::vector<Record>& records, WriteItems&& write_items) {
  // With no records no callback runs, so the result is an empty string.
  std::string out;
  PbWriter w(out);
  // The resource entry opened in the first callback stays open through the scope callbacks and is
  // closed only by the third. The walk must therefore call them in that order for each resource
  // run.
  ForEachResourceAndScopeRun(
      std::span<const Record>(records),
      [&](const records::Resource& resource) {
        w.BeginMessage(fields::ExportRequest::kResourceEntries);
        w.BeginMessage(fields::ResourceEntry::kResource);
        WriteAttributes(w, fields::Resource::kAttributes, resource.attributes);
        w.EndMessage();
      },
      [&](const records::Scope& scope, size_t first, size_t last) {
        w.BeginMessage(fields::ResourceEntry::kScopeEntries);
        w.BeginMessage(fields::ScopeEntry::kScope);
        WriteText(w, fields::InstrumentationScope::kName, scope.name);
        WriteText(w, fields::InstrumentationScope::kVersion, scope.version);
        w.EndMessage();
        // Items go between the scope and its schema URL; field order inside a message does not
        // matter to a protobuf decoder.
        write_items(w, first, last);
        WriteText(w, fields::ScopeEntry::kSchemaUrl, scope.schema_url);
        w.EndMessage();
      },
      [&](const records::Resource& resource) {
        WriteText(w, fields::ResourceEntry::kSchemaUrl, resource.schema_url);
        w.EndMessage();
      });
  return out;
}

void WriteSpan(PbWriter& w, const records::Span& span) {
  using F = fields::Span;
  // Each span is one item message of the scope entry, and fields left at their default are skipped
  // below.
  w.BeginMessage(fields::ScopeEntry::kItems);
  WriteId(w, F::kTraceId, span.trace_id);
  WriteId(w, F::kSpanId, span.span_id);
  WriteId(w, F::kParentSpanId, span.parent_span_id);
  WriteText(w, F::kName, span.name);
  // Kind 0 is the unspecified default and is omitted.
  if (int32_t kind = records::SpanKindNumber(span.kind); kind != 0) w.Varint(F::kKind, static_cast<uint64_t>(kind));
  WriteTime(w, F::kStartTime, span.start_time);
  WriteTime(w, F::kEndTime, span.end_time);
  WriteAttributes(w, F::kAttributes, span.attributes);
  for (const records::SpanEvent& event : span.events) {
    w.BeginMessage(F::kEvents);
    WriteTime(w, fields::SpanEvent::kTime, event.timestamp);
    WriteText(w, fields::SpanEvent::kName, event.name);
    WriteAttributes(w, fields::SpanEvent::kAttributes, event.attributes);
    w.EndMessage();
  }
  for (const records::SpanLink& link : span.links) {
    w.BeginMessage(F::kLinks);
    WriteId(w, fields::SpanLink::kTraceId, link.trace_id);
    WriteId(w, fields::SpanLink::kSpanId, link.span_id);
    WriteAttributes(w, fields::SpanLink::kAttributes, link.attributes);
    w.EndMessage();
  }
  const int32_t code = records::SpanStatusCodeNumber(span.status.code);
  // A status message is written only when its code or its message differs from the default, so a
  // plain span carries no status field.
  if (code != 0 || !span.status.message.empty()) {
    w.BeginMessage(F::kStatus);
    WriteText(w, fields::SpanStatus::kMessage, span.status.message);
    if (code != 0) w.Varint(fields::SpanStatus::kCode, static_cast<uint64_t>(code));
    w.EndMessage();
  }
  w.EndMessage();
}

// Pairs a metric type name with the Metric field number of its data message.
struct MetricKindField {
  const char* type;
  uint32_t field;
};
constexpr MetricKindField kMetricKindFields[] = {
    {"gauge", fields::Metric::kGauge},         {"sum", fields::Metric::kSum},
    {"histogram", fields::Metric::kHistogram}, {"exponential_histogram", fields::Metric::kExponentialHistogram},
    {"summary", fields::Metric::kSummary},
};

// Linear search over the five entries. An unknown type gives 0, and WriteMetrics then drops that
// metric.
uint32_t MetricKindFieldOf(const std::string& type) {
  for (const auto& k : kMetricKindFields) {
    if (type == k.type) return k.field;
  }
  return 0;
}

void WritePoint(PbWriter& w, uint32_t kind, const records::MetricDataPoint& p) {
  w.BeginMessage(fields::MetricData::kDataPoints);
  switch (kind) {
    case fields::Metric::kGauge:
    case fields::Metric::kSum: {
      using F = fields::NumberDataPoint;
      WriteAttributes(w, F::kAttributes, p.attributes);
      WriteTime(w, F::kStartTime, p.start_time);
      WriteTime(w, F::kTime, p.timestamp);
      // The value is written even when it is zero, unlike the optional fields around it.
      w.Double(F::kAsDouble, p.value);
      if (p.flags != 0) w.Varint(F::kFlags, static_cast<uint32_t>(p.flags));
      break;
    }
    case fields::Metric::kHistogram: {
      using F = fields::HistogramDataPoint;
      WriteAttributes(w, F::kAttributes, p.attributes);
      WriteTime(w, F::kStartTime, p.start_time);
      WriteTime(w, F::kTime, p.timestamp);
      w.Fixed64(F::kCount, p.count);
      w.Double(F::kSum, p.sum);
      w.PackedFixed64(F::kBucketCounts, p.bucket_counts);
      w.PackedDouble(F::kExplicitBounds, p.explicit_bounds);
      if (p.flags != 0) w.Varint(F::kFlags, static_cast<uint32_t>(p.flags));
      // Min and max are always written for histograms, zero included.
      w.Double(F::kMin, p.min);
      w.Double(F::kMax, p.max);
      break;
    }
    case fields::Metric::kExponentialHistogram: {
      using F = fields::ExponentialHistogramDataPoint;
      WriteAttributes(w, F::kAttributes, p.attributes);
      WriteTime(w, F::kStartTime, p.start_time);
      WriteTime(w, F::kTime, p.timestamp);
      w.Fixed64(F::kCount, p.count);
      w.Double(F::kSum, p.sum);
      if (p.flags != 0) w.Varint(F::kFlags, static_cast<uint32_t>(p.flags));
      w.Double(F::kMin, p.min);
      w.Double(F::kMax, p.max);
      break;
    }
    case fields::Metric::kSummary: {
      using F = fields::SummaryDataPoint;
      WriteAttributes(w, F::kAttributes, p.attributes);
      WriteTime(w, F::kStartTime, p.start_time);
      WriteTime(w, F::kTime, p.timestamp);
      w.Fixed64(F::kCount, p.count);
      w.Double(F::kSum, p.sum);
      for (const records::QuantileValue& q : p.quantiles) {
        w.BeginMessage(F::kQuantileValues);
        w.Double(fields::ValueAtQuantile::kQuantile, q.quantile);
        w.Double(fields::ValueAtQuantile::kValue, q.value);
        w.EndMessage();
      }
      if (p.flags != 0) w.Varint(F::kFlags, static_cast<uint32_t>(p.flags));
      break;
    }
  }
  w.EndMessage();
}

// Groups each run of adjacent points for which SameMetric holds into one Metric message. Only
// neighbours are merged, so points A, A, B, A give three metrics: A with two points, then B, then
// A again.
void WriteMetrics(PbWriter& w, const std::vector<records::MetricDataPoint>& points, size_t first, size_t last) {
  size_t i = first;
  while (i < last) {
    const records::MetricDataPoint& metric = points[i];
    size_t end = i + 1;
    while (end < last && SameMetric(points[end], metric)) ++end;
    // Name, description, unit, temporality and monotonicity all come from the run's first point.
    const uint32_t kind = MetricKindFieldOf(metric.type);
    // A run of an unknown type is skipped whole, and no Metric message is written for it.
    if (kind != 0) {
      w.BeginMessage(fields::ScopeEntry::kItems);
      WriteText(w, fields::Metric::kName, metric.name);
      WriteText(w, fields::Metric::kDescription, metric.description);
      WriteText(w, fields::Metric::kUnit, metric.unit);
      w.BeginMessage(kind);
      for (size_t k = i; k < end; ++k) WritePoint(w, kind, points[k]);
      // Temporality and monotonicity belong to the data message after its points, so that message
      // must still be open here.
      if (const int32_t t = TemporalityNumber(metric.temporality); t != 0) {
        w.Varint(fields::MetricData::kTemporality, static_cast<uint64_t>(t));
      }
      // Only sums carry the monotonic flag, and only a true value is written.
      if (kind == fields::Metric::kSum && metric.is_monotonic) w.Varint(fields::MetricData::kIsMonotonic, 1);
      w.EndMessage();
      w.EndMessage();
    }
    i = end;
  }
}

void WriteLog(PbWriter& w, const records::LogRecord& log) {
  using F = fields::LogRecord;
  w.BeginMessage(fields::ScopeEntry::kItems);
  WriteTime(w, F::kTime, log.timestamp);
  if (log.severity_number != 0)
    w.Varint(F::kSeverityNumber, static_cast<uint64_t>(static_cast<int64_t>(log.severity_number)));
  WriteText(w, F::kSeverityText, log.severity_text);
  // The body is held as text, so it is always written as a string AnyValue; an empty body is
  // omitted.
  if (!log.body.empty()) {
    w.BeginMessage(F::kBody);
    w.Bytes(fields::AnyValue::kString, log.body);
    w.EndMessage();
  }
  WriteAttributes(w, F::kAttributes, log.attributes);
  WriteId(w, F::kTraceId, log.trace_id);
  WriteId(w, F::kSpanId, log.span_id);
  w.EndMessage();
}

}  // namespace

std::string EncodeTracesProto(const std::vector<records::Span>& spans) {
  // The lambda indexes `spans` directly because EncodeRequest passes only the bounds of each run.
  return EncodeRequest(spans, [&](PbWriter& w, size_t first, size_t last) {
    for (size_t i = first; i < last; ++i) WriteSpan(w, spans[i]);
  });
}

std::string EncodeMetricsProto(const std::vector<records::MetricDataPoint>& points) {
  return EncodeRequest(points, [&](PbWriter& w, size_t first, size_t last) { WriteMetrics(w, points, first, last); });
}

std::string EncodeLogsProto(const std::vector<records::LogRecord>& logs) {
  return EncodeRequest(logs, [&](PbWriter& w, size_t first, size_t last) {
    for (size_t i = first; i < last; ++i) WriteLog(w, logs[i]);
  });
}

}  // namespace kelvra::otlp
