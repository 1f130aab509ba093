/*
 * Decides whether one metric point meets a chart's dimension conditions. Each required key must
 * match on the point's own attributes or on its resource's, and each negated key must match on
 * neither. The resource answer is cached per condition by resource map address, so a batch of
 * points sharing one resource map reads it only once.
 */
#include "dashboards/dimension_filter.h"

#include <algorithm>

#include "base/case_fold.h"
#include "query/metric_text.h"

namespace kelvra::dashboards {
namespace {

// Whether the map has `key` with one of `wanted`, both ignoring case.
bool AttributesHave(const json::AttributeMap& attributes, std::string_view key,
                    const std::vector<std::string>& wanted) {
  if (!attributes) return false;
  for (const auto& [name, value] : *attributes) {
    if (!EqualFold(name, key)) continue;
    // Strings compare directly with no copy; any other value compares through its metric text
    // form.
    const std::string text = value.IsString() ? std::string() : query::StringifyMetricValue(value);
    const std::string_view have = value.IsString() ? std::string_view(value.AsString()) : std::string_view(text);
    if (std::any_of(wanted.begin(), wanted.end(), [&](const std::string& v) { return EqualFold(v, have); })) {
      return true;
    }
  }
  return false;
}

}  // namespace

DimensionFilter::DimensionFilter(const FilterMap& required, const FilterMap& negated) {
  for (const auto& [key, values] : required) conditions_.push_back(Condition{key, values, false, {}});
  for (const auto& [key, values] : negated) conditions_.push_back(Condition{key, values, true, {}});
}

bool DimensionFilter::Passes(const records::MetricDataPoint& point) {
  for (Condition& c : conditions_) {
    // A required condition fails when its key is absent (false == false); a negated condition
    // fails when its key is present (true == true).
    if (Has(point, c) == c.negated) return false;
  }
  return true;
}

bool DimensionFilter::Has(const records::MetricDataPoint& point, Condition& c) {
  if (AttributesHave(point.attributes, c.key, c.values)) return true;
  auto [known, added] = c.resource_has.try_emplace(point.resource.attributes.get());
  if (added) known->second = AttributesHave(point.resource.attributes, c.key, c.values);
  return known->second;
}

}  // namespace kelvra::dashboards
