#include "dashboards/metric_index.h"

#include <algorithm>
#include <utility>

#include "base/case_fold.h"

namespace kelvra::dashboards {
namespace {

struct GroupKey {
  std::string_view name;
  std::string_view service;
  std::string_view scope;
  bool operator==(const GroupKey&) const = default;
};

struct GroupKeyHash {
  size_t operator()(const GroupKey& k) const {
    const std::hash<std::string_view> h;
    return h(k.name) ^ (h(k.service) * 31) ^ (h(k.scope) * 1000003);
  }
};

}  // namespace

MetricIndex::MetricIndex(const store::Store& store)
    : snapshot_(std::make_shared<const std::vector<records::MetricDataPoint>>(store.SnapshotMetrics())) {
  const std::vector<records::MetricDataPoint>& points = *snapshot_;
  for (size_t i = 0; i < points.size(); ++i) positions_by_name_[points[i].name].push_back(i);
}

const std::vector<NameGroup>& MetricIndex::GroupsNamed(const std::string& name) {
  auto [cached, inserted] = groups_by_asked_name_.try_emplace(name);
  std::vector<NameGroup>& groups = cached->second;
  if (!inserted) return groups;

  // Names that differ only in case are one metric here: their points in
  // snapshot order.
  std::vector<size_t> positions;
  for (const auto& [stored, at] : positions_by_name_) {
    if (EqualFold(stored, name)) positions.insert(positions.end(), at.begin(), at.end());
  }
  std::sort(positions.begin(), positions.end());

  // Newest first: each group's first point is its newest, and the groups
  // come in the order of their newest points.
  const std::vector<records::MetricDataPoint>& points = *snapshot_;
  std::unordered_map<GroupKey, size_t, GroupKeyHash> index;
  for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
    const records::MetricDataPoint& p = points[*it];
    auto [slot, added] = index.try_emplace(GroupKey{p.name, p.resource.service_name, p.scope.name}, groups.size());
    if (added) groups.emplace_back();
    groups[slot->second].newest_first.push_back(&p);
  }
  return groups;
}

}  // namespace kelvra::dashboards
