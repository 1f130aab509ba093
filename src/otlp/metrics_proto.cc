// Protobuf ExportMetricsServiceRequest → MetricDataPoint records, one per
// data point. Points handed in for reuse are refilled field by field.

#include "otlp/decode.h"
#include "otlp/metric_identity.h"
#include "otlp/proto_common.h"

namespace kelvra::otlp {
namespace {

// Fields every point kind has, at kind-specific numbers.
struct PointFields {
  // Each point message kind has its own field numbers for these four fields, and each decoder
  // passes them in.
  uint32_t attributes, start_time, time, flags;
};

// Reads a field common to every point kind; false when `field` is another one.
bool ReadCommonPointField(const PbField& field, const PointFields& numbers, AttributeBuilders& builders,
                          records::MetricDataPoint& point, Status& status) {
  // Is matches both the number and the wire type, so a field with the right number but another
  // wire type falls through to the kind's reader.
  if (field.Is(numbers.attributes, WireType::kLen)) {
    status = DecodeKeyValueProto(field.bytes, BytesText::kHex, 0, builders.record, builders.lists);
  } else if (field.Is(numbers.start_time, WireType::kFixed64)) {
    point.start_time = Timestamp::FromUnixNanosUnsigned(field.scalar);
  } else if (field.Is(numbers.time, WireType::kFixed64)) {
    point.timestamp = Timestamp::FromUnixNanosUnsigned(field.scalar);
  } else if (field.Is(numbers.flags, WireType::kVarint)) {
    point.flags = field.AsUint32();
  } else {
    // False sends the field on to the kind's `extra` reader in DecodePoint.
    return false;
  }
  return true;
}

// Decodes one data point into `point` (started with StartMetricPoint);
// `extra` reads the kind's own fields.
template <typename ExtraFn>
Status DecodePoint(std::string_view message, const PointFields& numbers, AttributeBuilders& builders,
                   records::MetricDataPoint& point, ExtraFn&& extra) {
  PbReader reader(message);
  PbField field;
  while (reader.Next(field)) {
    Status status;
    // Common fields are tried first and the kind's own fields second; the first error, from either
    // one, ends the point's decoding.
    if (!ReadCommonPointField(field, numbers, builders, point, status)) status = extra(field);
    RETURN_IF_ERROR(status);
  }
  // Next stops on malformed wire data, and the reader's status tells that apart from the message's
  // end.
  RETURN_IF_ERROR(reader.status());
  BuildAttributesInto(builders.record, point.attributes);
  FinishMetricPoint(point);
  return Status::Ok();
}

Status DecodeNumberPoint(std::string_view message, AttributeBuilders& builders, records::MetricDataPoint& point) {
  using F = fields::NumberDataPoint;
  return DecodePoint(message, {F::kAttributes, F::kStartTime, F::kTime, F::kFlags}, builders, point,
                     [&](const PbField& f) {
                       // asDouble and asInt both write point.value, so when both appear the later
                       // one wins. asInt arrives as a fixed64 and is read as signed before
                       // conversion to double.
                       if (f.Is(F::kAsDouble, WireType::kFixed64)) point.value = f.AsDouble();
                       if (f.Is(F::kAsInt, WireType::kFixed64)) point.value = static_cast<double>(f.AsInt64());
                       return Status::Ok();
                     });
}

Status DecodeHistogramPoint(std::string_view message, AttributeBuilders& builders, records::MetricDataPoint& point) {
  using F = fields::HistogramDataPoint;
  return DecodePoint(message, {F::kAttributes, F::kStartTime, F::kTime, F::kFlags}, builders, point,
                     [&](const PbField& f) {
                       if (f.Is(F::kCount, WireType::kFixed64)) point.count = f.scalar;
                       if (f.Is(F::kSum, WireType::kFixed64)) point.sum = f.AsDouble();
                       if (f.Is(F::kMin, WireType::kFixed64)) point.min = f.AsDouble();
                       if (f.Is(F::kMax, WireType::kFixed64)) point.max = f.AsDouble();
                       // These two are matched by number alone, so AppendFixed64s and
                       // AppendDoubles get the field whatever its wire type. Repeated occurrences
                       // append to the lists that StartMetricPoint emptied.
                       if (f.number == F::kBucketCounts) return AppendFixed64s(f, point.bucket_counts);
                       if (f.number == F::kExplicitBounds) return AppendDoubles(f, point.explicit_bounds);
                       return Status::Ok();
                     });
}

Status DecodeExponentialHistogramPoint(std::string_view message, AttributeBuilders& builders,
                                       records::MetricDataPoint& point) {
  using F = fields::ExponentialHistogramDataPoint;
  return DecodePoint(message, {F::kAttributes, F::kStartTime, F::kTime, F::kFlags}, builders, point,
                     [&](const PbField& f) {
                       // Only count, sum, min and max are read for an exponential histogram point;
                       // its bucket fields are skipped.
                       if (f.Is(F::kCount, WireType::kFixed64)) point.count = f.scalar;
                       if (f.Is(F::kSum, WireType::kFixed64)) point.sum = f.AsDouble();
                       if (f.Is(F::kMin, WireType::kFixed64)) point.min = f.AsDouble();
                       if (f.Is(F::kMax, WireType::kFixed64)) point.max = f.AsDouble();
                       return Status::Ok();
                     });
}

// A field missing from the message keeps the default value of the entry appended for it.
Status DecodeQuantile(std::string_view message, records::QuantileValue& quantile) {
  PbReader reader(message);
  PbField field;
  while (reader.Next(field)) {
    if (field.Is(fields::ValueAtQuantile::kQuantile, WireType::kFixed64)) quantile.quantile = field.AsDouble();
    if (field.Is(fields::ValueAtQuantile::kValue, WireType::kFixed64)) quantile.value = field.AsDouble();
  }
  return reader.status();
}

Status DecodeSummaryPoint(std::string_view message, AttributeBuilders& builders, records::MetricDataPoint& point) {
  using F = fields::SummaryDataPoint;
  return DecodePoint(message, {F::kAttributes, F::kStartTime, F::kTime, F::kFlags}, builders, point,
                     [&](const PbField& f) {
                       if (f.Is(F::kCount, WireType::kFixed64)) point.count = f.scalar;
                       if (f.Is(F::kSum, WireType::kFixed64)) point.sum = f.AsDouble();
                       // Each occurrence appends one quantile, in wire order, and an error in it
                       // stops the point.
                       if (f.Is(F::kQuantileValues, WireType::kLen))
                         return DecodeQuantile(f.bytes, point.quantiles.emplace_back());
                       return Status::Ok();
                     });
}

// One row per data field of a Metric message: its field number, the point type text, whether
// temporality is read, and the decoder for its points.
struct MetricKind {
  uint32_t field;
  const char* type;
  bool has_temporality;
  Status (*decode_point)(std::string_view, AttributeBuilders&, records::MetricDataPoint&);
};

constexpr MetricKind kMetricKinds[] = {
    {fields::Metric::kGauge, "gauge", false, DecodeNumberPoint},
    {fields::Metric::kSum, "sum", true, DecodeNumberPoint},
    {fields::Metric::kHistogram, "histogram", true, DecodeHistogramPoint},
    {fields::Metric::kExponentialHistogram, "exponential_histogram", true, DecodeExponentialHistogramPoint},
    {fields::Metric::kSummary, "summary", false, DecodeSummaryPoint},
};

// A linear scan over the five rows; it returns nullptr for any field number that is not a data
// kind.
const MetricKind* FindKind(uint32_t field) {
  for (const auto& kind : kMetricKinds) {
    if (kind.field == field) return &kind;
  }
  return nullptr;
}

// Calls fn(bytes) for every length-delimited occurrence of field `number`.
template <typename Fn>
Status ForEachMessage(std::string_view message, uint32_t number, Fn&& fn) {
  PbReader reader(message);
  PbField field;
  while (reader.Next(field)) {
    if (field.Is(number, WireType::kLen)) RETURN_IF_ERROR(fn(field.bytes));
  }
  return reader.status();
}

Status DecodeMetric(std::string_view message, const records::Resource& resource, const records::Scope& scope,
                    AttributeBuilders& builders, std::vector<records::MetricDataPoint>& out,
                    std::vector<records::MetricDataPoint>* reuse) {
  // The metric's own fields may follow its data on the wire, so they are read
  // first; its data is a one-of where the last kind present wins.
  MetricIdentity metric;
  const MetricKind* kind = nullptr;
  PbReader reader(message);
  PbField field;
  while (reader.Next(field)) {
    // Every field read in this pass is length-delimited, so fields of any other wire type are
    // skipped.
    if (field.type != WireType::kLen) continue;
    if (field.number == fields::Metric::kName) {
      // The views point into `message` and stay valid only while the request text lives.
      metric.name = field.bytes;
    } else if (field.number == fields::Metric::kDescription) {
      metric.description = field.bytes;
    } else if (field.number == fields::Metric::kUnit) {
      metric.unit = field.bytes;
    } else if (const MetricKind* k = FindKind(field.number)) {
      kind = k;
    }
  }
  RETURN_IF_ERROR(reader.status());
  if (kind == nullptr) return Status::Ok();  // a metric without data has no points

  metric.type = kind->type;
  // The first pass reads temporality and monotonicity from every occurrence of the chosen data
  // field before any point is started, because these may follow dataPoints on the wire; later
  // values overwrite earlier ones.
  RETURN_IF_ERROR(ForEachMessage(message, kind->field, [&](std::string_view data) {
    PbReader data_reader(data);
    PbField data_field;
    while (data_reader.Next(data_field)) {
      if (kind->has_temporality && data_field.Is(fields::MetricData::kTemporality, WireType::kVarint)) {
        metric.temporality = TemporalityText(data_field.AsInt32());
      } else if (kind->field == fields::Metric::kSum &&
                 data_field.Is(fields::MetricData::kIsMonotonic, WireType::kVarint)) {
        metric.is_monotonic = data_field.AsBool();
      }
    }
    return data_reader.status();
  }));
  // The second pass walks the same data messages again and decodes their points; each point gets
  // the now complete identity from StartMetricPoint.
  return ForEachMessage(message, kind->field, [&](std::string_view data) {
    return ForEachMessage(data, fields::MetricData::kDataPoints, [&](std::string_view point_message) {
      records::MetricDataPoint& point = NextRecord(out, reuse);
      StartMetricPoint(metric, resource, scope, point);
      return kind->decode_point(point_message, builders, point);
    });
  });
}

}  // namespace

StatusOr<std::vector<records::MetricDataPoint>> DecodeMetricsProto(std::string_view request,
                                                                   std::vector<records::MetricDataPoint>* reuse) {
  // Nothing is reserved, because how many points a request holds is known only after decoding.
  std::vector<records::MetricDataPoint> points;
  AttributeBuilders builders;  // reused for every point
  Status status = ForEachItemProto(
      request, [&](std::string_view message, const records::Resource& resource, const records::Scope& scope) {
        return DecodeMetric(message, resource, scope, builders, points, reuse);
      });
  if (!status.ok()) return status;
  return points;
}

}  // namespace kelvra::otlp
