#pragma once
// The conditions of one chart on point dimensions (any attribute but the
// service): each key must have one of its values, on the point or on its
// resource, and no negated key may. Keys and values compare ignoring case;
// values compare as their text. A resource map is shared by a whole batch of
// points, so its answer is kept per map: the points must outlive the filter.

#include <string>
#include <unordered_map>
#include <vector>

#include "dashboards/chart_program.h"
#include "records/records.h"

namespace kelvra::dashboards {

class DimensionFilter {
 public:
  DimensionFilter(const FilterMap& required, const FilterMap& negated);

  bool empty() const { return conditions_.empty(); }
  bool Passes(const records::MetricDataPoint& point);

 private:
  struct Condition {
    std::string key;
    std::vector<std::string> values;
    bool negated = false;
    std::unordered_map<const json::Object*, bool> resource_has;  // by resource map
  };
  bool Has(const records::MetricDataPoint& point, Condition& c);

  std::vector<Condition> conditions_;
};

}  // namespace kelvra::dashboards
