#include "dashboards/metric_index.h"

#include <algorithm>
#include <utility>

#include "store/query_text_match.h"

namespace kelvra::dashboards {

MetricIndex::MetricIndex(const store::Store& store) {
  std::vector<store::MetricDataPoint> snapshot = store.SnapshotMetrics();
  std::unordered_map<std::string_view, size_t> counts;
  for (const store::MetricDataPoint& p : snapshot) ++counts[p.name];
  for (const auto& [name, count] : counts) {
    Named& named = by_name_[std::string(name)];
    named.points.reserve(count);
    named.positions.reserve(count);
  }
  for (size_t i = 0; i < snapshot.size(); ++i) {
    Named& named = by_name_[snapshot[i].name];
    named.points.push_back(std::move(snapshot[i]));
    named.positions.push_back(i);
  }
}

const std::vector<store::MetricDataPoint>& MetricIndex::PointsNamed(std::string_view name) {
  static const std::vector<store::MetricDataPoint> kNone;
  std::vector<const Named*> found;
  if (auto exact = by_name_.find(std::string(name)); exact != by_name_.end()) found.push_back(&exact->second);
  for (const auto& [stored, named] : by_name_) {
    if (stored != name && store::EqualFold(stored, name)) found.push_back(&named);
  }
  if (found.empty()) return kNone;
  if (found.size() == 1) return found[0]->points;
  // Names that differ only in case: their points in snapshot order.
  std::vector<std::pair<size_t, const store::MetricDataPoint*>> order;
  for (const Named* n : found) {
    for (size_t i = 0; i < n->points.size(); ++i) order.emplace_back(n->positions[i], &n->points[i]);
  }
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  merged_.clear();
  for (const auto& [position, point] : order) merged_.push_back(*point);
  return merged_;
}

}  // namespace kelvra::dashboards
