#pragma once
// One snapshot of the stored metric points, seen per metric name as groups
// (one name from one service through one scope), so that each chart of a
// preview looks only at the groups of its own metric, and charts of the same
// metric share one grouping. Points are held by address in the snapshot,
// never copied again.

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "records/records.h"
#include "store/store.h"

namespace kelvra::dashboards {

using PointSnapshot = std::shared_ptr<const std::vector<records::MetricDataPoint>>;

// The points of one metric name from one service and scope.
struct NameGroup {
  std::vector<const records::MetricDataPoint*> newest_first;
};

class MetricIndex {
 public:
  explicit MetricIndex(const store::Store& store);

  // The groups of the points whose metric name equals `name` ignoring case,
  // the group with the newest point first. Valid as long as the index.
  const std::vector<NameGroup>& GroupsNamed(const std::string& name);

  const PointSnapshot& snapshot() const { return snapshot_; }

 private:
  PointSnapshot snapshot_;
  std::unordered_map<std::string, std::vector<size_t>> positions_by_name_;  // snapshot order
  std::unordered_map<std::string, std::vector<NameGroup>> groups_by_asked_name_;
};

}  // namespace kelvra::dashboards
