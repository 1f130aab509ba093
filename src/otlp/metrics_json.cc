// OTLP/JSON ExportMetricsServiceRequest → MetricDataPoint records, one per
// data point. Points handed in for reuse are refilled field by field.

#include "otlp/decode.h"
#include "otlp/json_common.h"
#include "otlp/json_field_names.h"
#include "otlp/metric_identity.h"
#include "otlp/record_refill.h"

namespace kelvra::otlp {
namespace {

using namespace jsonin;
using namespace jsonnames;

// The three list levels of a metrics request, each in its camelCase and snake_case spelling except
// "metrics"; ForEachItemJson hands each metric object to the item callback.
const SignalFields kMetricFields{
    {"resourceMetrics", "resource_metrics"}, {"scopeMetrics", "scope_metrics"}, {"metrics"}};

const FieldName kDescription("description");
const FieldName kUnit("unit");
const FieldName kDataPoints("dataPoints", "data_points");
const FieldName kTemporality("aggregationTemporality", "aggregation_temporality");
const FieldName kIsMonotonic("isMonotonic", "is_monotonic");
const FieldName kFlags("flags");
const FieldName kAsDouble("asDouble", "as_double");
const FieldName kAsInt("asInt", "as_int");
const FieldName kCount("count");
const FieldName kSum("sum");
const FieldName kMin("min");
const FieldName kMax("max");
const FieldName kBucketCounts("bucketCounts", "bucket_counts");
const FieldName kExplicitBounds("explicitBounds", "explicit_bounds");
const FieldName kQuantileValues("quantileValues", "quantile_values");
const FieldName kQuantile("quantile");

// The names are listed in their protobuf value order, UNSPECIFIED = 0, DELTA = 1 and CUMULATIVE =
// 2.
constexpr std::string_view kTemporalityNames[] = {
    "AGGREGATION_TEMPORALITY_UNSPECIFIED", "AGGREGATION_TEMPORALITY_DELTA", "AGGREGATION_TEMPORALITY_CUMULATIVE"};

// Chooses which data point fields ReadPointField reads.
enum class PointKind { kNumber, kHistogram, kExponentialHistogram, kSummary };

// One row per key a metric's data can sit under: the point type text, the kind of point, and
// whether aggregationTemporality is read (gauge and summary do not read it).
struct MetricKind {
  FieldName field;
  const char* type;
  PointKind points;
  bool has_temporality;
};

const MetricKind kMetricKinds[] = {
    {{"gauge"}, "gauge", PointKind::kNumber, false},
    {{"sum"}, "sum", PointKind::kNumber, true},
    {{"histogram"}, "histogram", PointKind::kHistogram, true},
    {{"exponentialHistogram", "exponential_histogram"},
     "exponential_histogram",
     PointKind::kExponentialHistogram,
     true},
    {{"summary"}, "summary", PointKind::kSummary, false},
};

// Both fields are optional and unknown keys are ignored; an absent field keeps the value the new
// entry was created with.
Status ReadQuantile(element e, records::QuantileValue& quantile) {
  object obj;
  RETURN_IF_ERROR(ReadObject(e, "quantileValues", obj));
  for (auto member : obj) {
    if (member.value.is_null()) continue;
    if (kQuantile.Matches(member.key)) RETURN_IF_ERROR(ReadDouble(member.value, "quantile", quantile.quantile));
    if (kValue.Matches(member.key)) RETURN_IF_ERROR(ReadDouble(member.value, "quantile value", quantile.value));
  }
  return Status::Ok();
}

// Reads one field of a data point of the given kind; unknown fields are ignored.
Status ReadPointField(PointKind kind, std::string_view key, element value, AttributeBuilders& builders,
                      records::MetricDataPoint& point) {
  // Attributes from repeated keys accumulate in builders.record; ReadPoint builds them into the
  // point after the last member.
  if (kAttributes.Matches(key)) {
    return ReadKeyValues(value, "attributes", BytesText::kHex, 0, builders.record, builders.lists);
  }
  if (kStartTime.Matches(key)) return ReadTime(value, "startTimeUnixNano", point.start_time);
  if (kTime.Matches(key)) return ReadTime(value, "timeUnixNano", point.timestamp);
  if (kFlags.Matches(key)) {
    // Reading goes through a uint32_t temporary, so the value is checked against the uint32 range
    // before being stored in point.flags.
    uint32_t flags = 0;
    RETURN_IF_ERROR(ReadUint32(value, "flags", flags));
    point.flags = flags;
    return Status::Ok();
  }
  // A number point ends here, so count, sum and the other kinds' keys are ignored for it. asInt is
  // converted to double, so a value such as 3 becomes 3.0, while 2^53 + 1 rounds to 2^53.
  if (kind == PointKind::kNumber) {
    if (kAsDouble.Matches(key)) return ReadDouble(value, "asDouble", point.value);
    if (kAsInt.Matches(key)) {
      int64_t v = 0;
      RETURN_IF_ERROR(ReadInt64(value, "asInt", v));
      point.value = static_cast<double>(v);
    }
    return Status::Ok();
  }
  // These two fields are shared by histogram, exponential histogram and summary points.
  if (kCount.Matches(key)) return ReadUint64(value, "count", point.count);
  if (kSum.Matches(key)) return ReadDouble(value, "sum", point.sum);
  if (kind == PointKind::kSummary) {
    if (kQuantileValues.Matches(key)) {
      array quantiles;
      RETURN_IF_ERROR(ReadArray(value, "quantileValues", quantiles));
      point.quantiles.clear();  // a repeated key replaces the earlier list
      point.quantiles.reserve(quantiles.size());
      // Each array element becomes one quantile, read into an entry appended with default values.
      for (element q : quantiles) RETURN_IF_ERROR(ReadQuantile(q, point.quantiles.emplace_back()));
    }
    return Status::Ok();
  }
  // Summary points have already returned, so min and max are read only for the two histogram
  // kinds.
  if (kMin.Matches(key)) return ReadDouble(value, "min", point.min);
  if (kMax.Matches(key)) return ReadDouble(value, "max", point.max);
  // An exponential histogram point also reaches here, but it takes only the fields above.
  if (kind == PointKind::kHistogram) {
    if (kBucketCounts.Matches(key)) {
      array counts;
      RETURN_IF_ERROR(ReadArray(value, "bucketCounts", counts));
      // Clearing first makes a repeated key replace the earlier list, as with quantileValues.
      point.bucket_counts.clear();
      point.bucket_counts.reserve(counts.size());
      for (element c : counts) RETURN_IF_ERROR(ReadUint64(c, "bucketCounts", point.bucket_counts.emplace_back()));
    } else if (kExplicitBounds.Matches(key)) {
      array bounds;
      RETURN_IF_ERROR(ReadArray(value, "explicitBounds", bounds));
      point.explicit_bounds.clear();
      point.explicit_bounds.reserve(bounds.size());
      for (element b : bounds) RETURN_IF_ERROR(ReadDouble(b, "explicitBounds", point.explicit_bounds.emplace_back()));
    }
  }
  return Status::Ok();
}

// Decodes one data point into `point` (started with StartMetricPoint).
Status ReadPoint(element e, PointKind kind, AttributeBuilders& builders, records::MetricDataPoint& point) {
  object obj;
  RETURN_IF_ERROR(ReadObject(e, "dataPoints", obj));
  for (auto member : obj) {
    if (member.value.is_null()) continue;
    // Every non-null member goes to ReadPointField, which returns OK for keys it does not know.
    RETURN_IF_ERROR(ReadPointField(kind, member.key, member.value, builders, point));
  }
  BuildAttributesInto(builders.record, point.attributes);
  FinishMetricPoint(point);
  return Status::Ok();
}

Status ReadMetric(element e, const records::Resource& resource, const records::Scope& scope,
                  AttributeBuilders& builders, std::vector<records::MetricDataPoint>& out,
                  std::vector<records::MetricDataPoint>* reuse) {
  object obj;
  RETURN_IF_ERROR(ReadObject(e, "metrics", obj));
  // The identity's strings are views into the request and stay valid only while the request text
  // lives; StartMetricPoint copies them into each point.
  MetricIdentity metric;
  const MetricKind* kind = nullptr;
  element data;
  for (auto member : obj) {
    if (member.value.is_null()) continue;
    if (kName.Matches(member.key)) {
      RETURN_IF_ERROR(ReadString(member.value, "metric name", metric.name));
    } else if (kDescription.Matches(member.key)) {
      RETURN_IF_ERROR(ReadString(member.value, "metric description", metric.description));
    } else if (kUnit.Matches(member.key)) {
      RETURN_IF_ERROR(ReadString(member.value, "metric unit", metric.unit));
    } else {
      // The loop keeps overwriting `kind` and `data`, so when several data keys appear, the last
      // one wins; for example, "gauge" followed by "sum" decodes a sum.
      for (const MetricKind& k : kMetricKinds) {
        if (k.field.Matches(member.key)) {
          kind = &k;
          data = member.value;
        }
      }
    }
  }
  if (kind == nullptr) return Status::Ok();  // a metric without data has no points

  object data_obj;
  // The data must be an object, and the kind's camelCase key, for example "histogram", names it in
  // the error.
  RETURN_IF_ERROR(ReadObject(data, kind->field.camel, data_obj));
  // Members may come in any order, so dataPoints is only located here and decoded after the loop;
  // a temporality or isMonotonic that follows it still reaches every point. A repeated dataPoints
  // key replaces the earlier one.
  std::optional<array> points;
  for (auto member : data_obj) {
    if (member.value.is_null()) continue;
    if (kDataPoints.Matches(member.key)) {
      RETURN_IF_ERROR(ReadArray(member.value, "dataPoints", points.emplace()));
    } else if (kind->has_temporality && kTemporality.Matches(member.key)) {
      int32_t temporality = 0;
      RETURN_IF_ERROR(ReadEnum(member.value, "aggregationTemporality", kTemporalityNames, temporality));
      // TemporalityText turns the enum number into the text that every point of this metric
      // carries.
      metric.temporality = TemporalityText(temporality);
    } else if (kind->points == PointKind::kNumber && kind->has_temporality && kIsMonotonic.Matches(member.key)) {
      RETURN_IF_ERROR(ReadBool(member.value, "isMonotonic", metric.is_monotonic));
    }
  }
  if (!points) return Status::Ok();
  // The type is set only once points exist, since a metric with no dataPoints adds nothing.
  metric.type = kind->type;
  for (element point_element : *points) {
    records::MetricDataPoint& point = NextRecord(out, reuse);
    // Each point starts again from the finished identity, so nothing from the previous point or
    // from a reused record carries over.
    StartMetricPoint(metric, resource, scope, point);
    RETURN_IF_ERROR(ReadPoint(point_element, kind->points, builders, point));
  }
  return Status::Ok();
}

}  // namespace

StatusOr<std::vector<records::MetricDataPoint>> DecodeMetricsJson(std::string_view request,
                                                                  std::vector<records::MetricDataPoint>* reuse) {
  std::vector<records::MetricDataPoint> points;
  AttributeBuilders builders;  // reused for every point
  // No count callback is passed, because one metric can yield any number of points, so `points`
  // grows as each metric is read.
  Status status = ForEachItemJson(request, kMetricFields,
                                  [&](element item, const records::Resource& resource, const records::Scope& scope) {
                                    return ReadMetric(item, resource, scope, builders, points, reuse);
                                  });
  if (!status.ok()) return status;
  return points;
}

}  // namespace kelvra::otlp
