#pragma once
// One snapshot of the stored metric points, indexed by metric name so that
// each chart of a preview looks only at the points of its own metric.

#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/records.h"
#include "store/store.h"

namespace kelvra::dashboards {

class MetricIndex {
 public:
  explicit MetricIndex(const store::Store& store);

  // The points whose metric name equals `name` ignoring case, oldest first.
  // The reference stays valid until the next call.
  const std::vector<store::MetricDataPoint>& PointsNamed(std::string_view name);

 private:
  struct Named {
    std::vector<store::MetricDataPoint> points;
    std::vector<size_t> positions;  // in the snapshot, for merging names that differ in case
  };
  std::unordered_map<std::string, Named> by_name_;
  std::vector<store::MetricDataPoint> merged_;
};

}  // namespace kelvra::dashboards
