/*
 * Copies one metric's shared identity, along with its resource and scope, into a fresh or reused
 * data point and zeroes or empties the data fields. After decoding, it trims lists that a reused
 * point had sized larger. StartMetricPoint must run before a point's fields are read, and
 * FinishMetricPoint after them.
 */
#include "otlp/metric_identity.h"

#include "base/reuse.h"
#include "otlp/record_refill.h"

namespace kelvra::otlp {

void StartMetricPoint(const MetricIdentity& metric, const records::Resource& resource, const records::Scope& scope,
                      records::MetricDataPoint& point) {
  AssignReusing(point.name, metric.name);
  AssignReusing(point.description, metric.description);
  AssignReusing(point.unit, metric.unit);
  AssignReusing(point.type, metric.type);
  AssignReusing(point.temporality, metric.temporality);
  point.is_monotonic = metric.is_monotonic;
  AssignContext(resource, scope, point.resource, point.scope);
  // Without these resets, a reused point whose message omits a field would keep the value from its
  // previous use.
  point.timestamp = Timestamp::FromUnixNanosUnsigned(0);
  point.start_time = Timestamp::FromUnixNanosUnsigned(0);
  point.flags = 0;
  point.value = 0;
  point.count = 0;
  point.sum = 0;
  point.min = 0;
  point.max = 0;
  point.bucket_counts.clear();
  point.explicit_bounds.clear();
  point.quantiles.clear();
  point.owner_conn_id.clear();
}

void FinishMetricPoint(records::MetricDataPoint& point) {
  // Trimming comes after decoding because only then are the lists' final sizes known.
  TrimExcess(point.bucket_counts);
  TrimExcess(point.explicit_bounds);
  TrimExcess(point.quantiles);
}

}  // namespace kelvra::otlp
