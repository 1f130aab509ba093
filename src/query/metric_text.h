#pragma once
// The canonical texts of metric types, attribute values, attribute sets and
// series keys.

#include <string>
#include <string_view>

#include "json/value.h"
#include "records/records.h"

namespace kelvra::query {

// "sum" for sum and counter, the lower-cased name for gauge, histogram,
// summary and exponential_histogram (in any letter case); any other text
// unchanged.
std::string NormalizeMetricType(std::string_view type);

// A text value as it is; anything else as compact JSON (null for a missing
// value); the empty text when it cannot be encoded (NaN, infinities).
std::string StringifyMetricValue(const json::Value& value);

// "key=value" pairs in key byte order joined with ","; empty for a missing
// or empty map.
std::string StringifyMetricAttributes(const json::AttributeMap& attributes);
// The same text appended to `out` (no allocation of its own).
void AppendMetricAttributes(std::string& out, const json::AttributeMap& attributes);

// "resource:<resource attributes>|point:<point attributes>": two points of a
// group are one series exactly when their keys are equal.
std::string MetricPreviewSeriesKey(const records::MetricDataPoint& point);

}  // namespace kelvra::query
