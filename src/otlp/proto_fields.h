/*
 * Holds the protobuf field numbers that the OTLP decoders match against, one struct of static
 * constants per message shape. A field is known to the codec only through these numbers. One
 * struct can serve several messages (ResourceEntry, ScopeEntry, ValueList, MetricData) because
 * those messages put the same fields under the same numbers. Nothing here is read at run time
 * beyond the constants themselves.
 */
#pragma once
// Field numbers of the OTLP protobuf messages that the codec reads and
// writes. Fields absent here are skipped as unknown when reading.

#include <cstdint>

namespace kelvra::otlp::fields {

// Export requests of all three signals: repeated resource entries.
struct ExportRequest {
  // Field 1 repeats, once per resource entry; ForEachItemProto skips every other top-level field,
  // such as the 99 the test requests add.
  static constexpr uint32_t kResourceEntries = 1;
};
// ResourceSpans, ResourceMetrics and ResourceLogs share one shape.
struct ResourceEntry {
  // DecodeResourceEntryProto reads kResource and kSchemaUrl from the entry's bytes, and
  // ForEachItemProto then reads kScopeEntries from the same bytes in a second pass. Because each
  // pass scans the whole entry, the three fields may come in any order on the wire.
  static constexpr uint32_t kResource = 1;
  static constexpr uint32_t kScopeEntries = 2;
  static constexpr uint32_t kSchemaUrl = 3;
};
// ScopeSpans, ScopeMetrics and ScopeLogs share one shape.
struct ScopeEntry {
  static constexpr uint32_t kScope = 1;
  // Each kItems field holds one span, metric or log record, and it is the only field
  // ForEachItemProto hands to its item callback.
  static constexpr uint32_t kItems = 2;
  static constexpr uint32_t kSchemaUrl = 3;
};
struct Resource {
  // Attributes repeat, one KeyValue per field; a dropped count at 2 is not listed, so it is
  // skipped.
  static constexpr uint32_t kAttributes = 1;
};
struct InstrumentationScope {
  static constexpr uint32_t kName = 1;
  static constexpr uint32_t kVersion = 2;
  static constexpr uint32_t kAttributes = 3;
};

// kArray and kKvlist hold an ArrayValue or a KeyValueList, both read through ValueList::kValues,
// so values nest inside values; this nesting is what the decoders' depth counts.
struct AnyValue {
  static constexpr uint32_t kString = 1;
  static constexpr uint32_t kBool = 2;
  static constexpr uint32_t kInt = 3;
  static constexpr uint32_t kDouble = 4;
  static constexpr uint32_t kArray = 5;
  static constexpr uint32_t kKvlist = 6;
  static constexpr uint32_t kBytes = 7;
};
// ArrayValue and KeyValueList: repeated AnyValue / KeyValue.
struct ValueList {
  static constexpr uint32_t kValues = 1;
};
struct KeyValue {
  static constexpr uint32_t kKey = 1;
  static constexpr uint32_t kValue = 2;
};

// The gaps in the numbering (3, 10, 12, 14 and 16 among them) are Span fields the codec does not
// read and skips as unknown.
struct Span {
  static constexpr uint32_t kTraceId = 1;
  static constexpr uint32_t kSpanId = 2;
  static constexpr uint32_t kParentSpanId = 4;
  static constexpr uint32_t kName = 5;
  static constexpr uint32_t kKind = 6;
  static constexpr uint32_t kStartTime = 7;  // fixed64
  static constexpr uint32_t kEndTime = 8;    // fixed64
  static constexpr uint32_t kAttributes = 9;
  static constexpr uint32_t kEvents = 11;
  static constexpr uint32_t kLinks = 13;
  static constexpr uint32_t kStatus = 15;
};
struct SpanEvent {
  static constexpr uint32_t kTime = 1;  // fixed64
  static constexpr uint32_t kName = 2;
  static constexpr uint32_t kAttributes = 3;
};
struct SpanLink {
  static constexpr uint32_t kTraceId = 1;
  static constexpr uint32_t kSpanId = 2;
  static constexpr uint32_t kAttributes = 4;
};
struct SpanStatus {
  static constexpr uint32_t kMessage = 2;
  static constexpr uint32_t kCode = 3;
};

struct Metric {
  static constexpr uint32_t kName = 1;
  static constexpr uint32_t kDescription = 2;
  static constexpr uint32_t kUnit = 3;
  // Each of the five data fields holds a message read with MetricData's numbers; the type of its
  // points follows from which field held it.
  static constexpr uint32_t kGauge = 5;
  static constexpr uint32_t kSum = 7;
  static constexpr uint32_t kHistogram = 9;
  static constexpr uint32_t kExponentialHistogram = 10;
  static constexpr uint32_t kSummary = 11;
};
// Gauge, Sum, Histogram, ExponentialHistogram and Summary.
struct MetricData {
  // Repeated; each entry is a NumberDataPoint, HistogramDataPoint, ExponentialHistogramDataPoint
  // or SummaryDataPoint, depending on the Metric field that held the data.
  static constexpr uint32_t kDataPoints = 1;
  static constexpr uint32_t kTemporality = 2;  // not in Gauge and Summary
  static constexpr uint32_t kIsMonotonic = 3;  // Sum only
};
struct NumberDataPoint {
  static constexpr uint32_t kStartTime = 2;  // fixed64
  static constexpr uint32_t kTime = 3;       // fixed64
  static constexpr uint32_t kAsDouble = 4;   // double
  static constexpr uint32_t kAsInt = 6;      // sfixed64
  static constexpr uint32_t kAttributes = 7;
  static constexpr uint32_t kFlags = 8;
};
struct HistogramDataPoint {
  static constexpr uint32_t kStartTime = 2;
  static constexpr uint32_t kTime = 3;
  static constexpr uint32_t kCount = 4;           // fixed64
  static constexpr uint32_t kSum = 5;             // double
  // Readers see these packed here, but the test metrics request also sends them one per field
  // (unpacked fixed64 and double).
  static constexpr uint32_t kBucketCounts = 6;    // packed fixed64
  static constexpr uint32_t kExplicitBounds = 7;  // packed double
  static constexpr uint32_t kAttributes = 9;
  static constexpr uint32_t kFlags = 10;
  static constexpr uint32_t kMin = 11;
  static constexpr uint32_t kMax = 12;
};
// Attributes sit at 1 here, unlike the other point types; scale, zero count and buckets (6 to 8 in
// the test data) are not listed.
struct ExponentialHistogramDataPoint {
  static constexpr uint32_t kAttributes = 1;
  static constexpr uint32_t kStartTime = 2;
  static constexpr uint32_t kTime = 3;
  static constexpr uint32_t kCount = 4;  // fixed64
  static constexpr uint32_t kSum = 5;
  static constexpr uint32_t kFlags = 10;
  static constexpr uint32_t kMin = 12;
  static constexpr uint32_t kMax = 13;
};
struct SummaryDataPoint {
  static constexpr uint32_t kStartTime = 2;
  static constexpr uint32_t kTime = 3;
  static constexpr uint32_t kCount = 4;  // fixed64
  static constexpr uint32_t kSum = 5;
  static constexpr uint32_t kQuantileValues = 6;
  static constexpr uint32_t kAttributes = 7;
  static constexpr uint32_t kFlags = 8;
};
// Both values are doubles; the messages repeat under SummaryDataPoint::kQuantileValues.
struct ValueAtQuantile {
  static constexpr uint32_t kQuantile = 1;
  static constexpr uint32_t kValue = 2;
};

// Flags, observed time and event name (8, 11 and 12 in the test data) are not listed, so they are
// skipped.
struct LogRecord {
  static constexpr uint32_t kTime = 1;  // fixed64
  static constexpr uint32_t kSeverityNumber = 2;
  static constexpr uint32_t kSeverityText = 3;
  static constexpr uint32_t kBody = 5;
  static constexpr uint32_t kAttributes = 6;
  static constexpr uint32_t kTraceId = 9;
  static constexpr uint32_t kSpanId = 10;
};

}  // namespace kelvra::otlp::fields
