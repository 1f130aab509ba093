#include "query/metrics.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numeric>
#include <unordered_map>
#include <utility>

#include "base/case_fold.h"
#include "json/writer.h"
#include "query/conditions.h"
#include "query/metric_text.h"
#include "query/suggestions.h"

namespace kelvra::query {
namespace {

constexpr int64_t kDefaultSnapshotGroupLimit = 20;
constexpr int64_t kDefaultSnapshotPointLimit = 3;

// Metric name, service name and scope name, compared exactly. Views into the
// points being grouped.
struct GroupKey {
  std::string_view name;
  std::string_view service;
  std::string_view scope;
  bool operator==(const GroupKey&) const = default;
};

struct GroupKeyHash {
  size_t operator()(const GroupKey& k) const {
    const std::hash<std::string_view> h;
    size_t seed = h(k.name);
    seed ^= h(k.service) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
    seed ^= h(k.scope) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
    return seed;
  }
};

GroupKey KeyOf(const records::MetricDataPoint& p) { return {p.name, p.resource.service_name, p.scope.name}; }

MetricGroup NewGroup(const records::MetricDataPoint& p) {
  MetricGroup g;
  g.name = p.name;
  g.description = p.description;
  g.unit = p.unit;
  g.type = p.type;
  g.service_name = p.resource.service_name;
  g.scope_name = p.scope.name;
  return g;
}

// Makes series identities for many points. Within a group a series is
// identified by the text of its resource attributes (as a number) and the
// text of its point attributes; the full series key is "resource:" +
// resource text + "|point:" + point text. Every record of one OTLP resource
// shares one attribute map, so each map's text is formatted once.
class SeriesIds {
 public:
  // The identity of `p`, built in a scratch buffer that the next call reuses.
  std::string_view IdOf(const records::MetricDataPoint& p) {
    const uint32_t resource = ResourceId(p.resource.attributes);
    scratch_.assign(reinterpret_cast<const char*>(&resource), sizeof resource);
    AppendMetricAttributes(scratch_, p.attributes);
    return scratch_;
  }

  // The series key of an identity made by IdOf.
  std::string Key(std::string_view id) const {
    uint32_t resource;
    std::memcpy(&resource, id.data(), sizeof resource);
    std::string key = "resource:";
    key.append(resource_texts_[resource]).append("|point:").append(id.substr(sizeof resource));
    return key;
  }

 private:
  uint32_t ResourceId(const json::AttributeMap& attributes) {
    auto [by_map, new_map] = ids_by_map_.try_emplace(attributes.get(), 0);
    if (new_map) {
      // Different maps may still have the same text: they are one series.
      std::string text = StringifyMetricAttributes(attributes);
      auto [by_text, new_text] = ids_by_text_.try_emplace(text, static_cast<uint32_t>(resource_texts_.size()));
      if (new_text) resource_texts_.push_back(std::move(text));
      by_map->second = by_text->second;
    }
    return by_map->second;
  }

  std::string scratch_;
  std::unordered_map<const json::Object*, uint32_t> ids_by_map_;
  std::unordered_map<std::string, uint32_t> ids_by_text_;
  std::vector<std::string> resource_texts_;
};

// The newest points of one series, oldest first, pointing into the buffer.
class SeriesWindow {
 public:
  void Append(const records::MetricDataPoint* p) {
    slots_[(first_ + size_) % kMetricSeriesWindow] = p;
    if (size_ < kMetricSeriesWindow) {
      ++size_;
    } else {
      first_ = (first_ + 1) % kMetricSeriesWindow;  // the oldest is dropped
    }
  }
  template <typename Fn>
  void ForEach(Fn&& fn) const {
    for (size_t i = 0; i < size_; ++i) fn(*slots_[(first_ + i) % kMetricSeriesWindow]);
  }
  size_t size() const { return size_; }

 private:
  std::array<const records::MetricDataPoint*, kMetricSeriesWindow> slots_{};
  size_t first_ = 0;
  size_t size_ = 0;
};

struct TransparentStringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

// One group while the buffer is walked under the read lock. Windows point
// into the buffer and are only valid until the lock is released.
struct GroupAccumulator {
  MetricGroup group;
  std::unordered_map<std::string, SeriesWindow, TransparentStringHash, std::equal_to<>> series;
  Timestamp latest;
};

bool MatchesMetricGroupFilter(const MetricGroup& g, const MetricGroupFilter& f) {
  if (!f.metric_name.Admits(g.name)) return false;
  if (!f.description_contains.Admits(g.description)) return false;
  if (!f.unit.Admits(g.unit)) return false;
  if (!f.type.Admits(g.type)) return false;
  if (!f.service_name.Admits(g.service_name)) return false;
  if (!f.scope_name.Admits(g.scope_name)) return false;
  if (!f.data_point_count.Admits(g.data_point_count)) return false;
  if (!f.series_count.Admits(g.series_count)) return false;
  if (!f.query.empty()) {
    std::string joined = g.name;
    for (const std::string* part : {&g.description, &g.unit, &g.type, &g.service_name, &g.scope_name}) {
      joined.append(" ").append(*part);
    }
    if (!ContainsFold(joined, f.query)) return false;
  }
  return true;
}

// Copies the kept points of a group: series by key in byte order, then by
// timestamp (stable, so equal timestamps stay in series key order).
std::vector<records::MetricDataPoint> CopyGroupPoints(const GroupAccumulator& acc, const SeriesIds& ids) {
  std::vector<std::pair<std::string, const SeriesWindow*>> series;
  series.reserve(acc.series.size());
  for (const auto& [id, window] : acc.series) series.emplace_back(ids.Key(id), &window);
  std::sort(series.begin(), series.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::vector<const records::MetricDataPoint*> ordered;
  for (const auto& entry : series) {
    entry.second->ForEach([&ordered](const records::MetricDataPoint& p) { ordered.push_back(&p); });
  }
  std::stable_sort(
      ordered.begin(), ordered.end(),
      [](const records::MetricDataPoint* a, const records::MetricDataPoint* b) { return a->timestamp < b->timestamp; });
  std::vector<records::MetricDataPoint> out;
  out.reserve(ordered.size());
  for (const records::MetricDataPoint* p : ordered) out.push_back(*p);
  return out;
}

// The boxes that get suggestions, with the condition each one fills.
constexpr std::pair<std::string_view, FoldedText MetricGroupFilter::*> kSuggestedFields[] = {
    {"metricName", &MetricGroupFilter::metric_name},
    {"unit", &MetricGroupFilter::unit},
    {"serviceName", &MetricGroupFilter::service_name},
    {"scopeName", &MetricGroupFilter::scope_name},
};

void ClearMetricGroupFieldFilter(MetricGroupFilter& f, std::string_view field) {
  for (const auto& [key, condition] : kSuggestedFields) {
    if (key == field) f.*condition = {};
  }
}

// MetricFilter matching with the filter's derived texts computed once.
class MetricFilterMatcher {
 public:
  explicit MetricFilterMatcher(const MetricFilter& filter)
      : filter_(filter), type_(NormalizeMetricType(filter.metric_type)) {}

  bool Matches(const records::MetricDataPoint& p) {
    if (!IncludeText(filter_.metric_name, p.name)) return false;
    if (!IncludeText(filter_.service_name, p.resource.service_name)) return false;
    if (!IncludeText(filter_.scope_name, p.scope.name)) return false;
    if (!filter_.metric_type.empty() && type_ != p.type) return false;
    if (filter_.resource_attribute.empty()) return true;
    // Resource maps are shared by whole batches: decide once per map.
    auto [it, inserted] = resource_matches_.try_emplace(p.resource.attributes.get());
    if (inserted) it->second = MatchesResourceAttribute(filter_.resource_attribute, p.resource.attributes);
    return it->second;
  }

 private:
  const MetricFilter& filter_;
  const std::string type_;
  std::unordered_map<const json::Object*, bool> resource_matches_;
};

}  // namespace

std::vector<MetricGroup> QueryMetricGroupsFiltered(const store::Store& store, MetricGroupFilter filter) {
  if (filter.limit <= 0) filter.limit = kDefaultListLimit;

  // Grouped in place under the read lock, copying only the points that are
  // returned: a copy of the whole buffer would cost more (and hold the lock
  // longer) than the grouping itself. Only cheap per-group work follows the
  // walk.
  std::vector<MetricGroup> out;
  store.Read([&](const store::Store::Buffers& buffers) {
    std::unordered_map<GroupKey, size_t, GroupKeyHash> index;
    std::vector<GroupAccumulator> groups;
    SeriesIds series_ids;
    buffers.metrics.ForEach([&](const records::MetricDataPoint& p) {
      if (!filter.time.Admits(p.timestamp)) return;
      auto [it, inserted] = index.try_emplace(KeyOf(p), groups.size());
      if (inserted) groups.push_back(GroupAccumulator{NewGroup(p), {}, Timestamp()});
      GroupAccumulator& acc = groups[it->second];
      ++acc.group.data_point_count;
      const std::string_view id = series_ids.IdOf(p);
      auto series = acc.series.find(id);
      if (series == acc.series.end()) {
        series = acc.series.emplace(std::string(id), SeriesWindow()).first;
        ++acc.group.series_count;
      }
      series->second.Append(&p);
      acc.latest = std::max(acc.latest, p.timestamp);
    });

    // Most recently updated first; equal times keep no particular order.
    std::vector<size_t> order(groups.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return groups[a].latest > groups[b].latest; });

    for (size_t g : order) {
      if (out.size() >= static_cast<size_t>(filter.limit)) break;
      GroupAccumulator& acc = groups[g];
      if (!MatchesMetricGroupFilter(acc.group, filter)) continue;
      acc.group.data_points = CopyGroupPoints(acc, series_ids);
      out.push_back(std::move(acc.group));
    }
  });
  return out;
}

std::vector<MetricGroup> QueryMetrics(const store::Store& store, int64_t limit) {
  MetricGroupFilter filter;
  filter.limit = limit;
  return QueryMetricGroupsFiltered(store, std::move(filter));
}

std::vector<std::string> QueryMetricGroupFieldValues(const store::Store& store, std::string_view field,
                                                     std::string_view prefix, const MetricGroupFilter& filter,
                                                     int64_t limit) {
  const std::string MetricGroup::*projected = nullptr;
  if (field == "metricName") projected = &MetricGroup::name;
  if (field == "serviceName") projected = &MetricGroup::service_name;
  if (field == "scopeName") projected = &MetricGroup::scope_name;
  if (field == "unit") projected = &MetricGroup::unit;
  // Other boxes (type, description) get no suggestions.
  if (projected == nullptr) return {};

  const size_t stored = store.MetricCount();
  if (stored == 0) return {};
  MetricGroupFilter narrowed = filter;
  ClearMetricGroupFieldFilter(narrowed, field);
  narrowed.limit = static_cast<int64_t>(stored);  // no group is cut off
  const std::vector<MetricGroup> groups = QueryMetricGroupsFiltered(store, std::move(narrowed));
  return CollectSuggestionValues(limit, prefix, groups,
                                 [projected](const MetricGroup& g) -> const std::string& { return g.*projected; });
}

std::vector<MetricGroup> QueryMetricsFiltered(const store::Store& store, const MetricFilter& filter, int64_t limit,
                                              int64_t data_point_limit) {
  return QueryMetricsFilteredFromSnapshot(store.SnapshotMetrics(), filter, limit, data_point_limit);
}

std::vector<MetricGroup> QueryMetricsFilteredFromSnapshot(const std::vector<records::MetricDataPoint>& points,
                                                          const MetricFilter& filter, int64_t limit,
                                                          int64_t data_point_limit) {
  if (data_point_limit < 1) data_point_limit = kDefaultSnapshotPointLimit;
  if (limit < 1) limit = kDefaultSnapshotGroupLimit;
  MetricFilterMatcher matcher(filter);

  // Walking newest first makes each group's first point its newest one, and
  // the group order the order of their newest matching points.
  std::unordered_map<GroupKey, size_t, GroupKeyHash> index;
  std::vector<MetricGroup> groups;
  for (auto it = points.rbegin(); it != points.rend(); ++it) {
    const records::MetricDataPoint& p = *it;
    if (!matcher.Matches(p)) continue;
    auto [slot, inserted] = index.try_emplace(KeyOf(p), groups.size());
    if (inserted) groups.push_back(NewGroup(p));
    MetricGroup& g = groups[slot->second];
    ++g.data_point_count;
    if (g.data_points.size() < static_cast<size_t>(data_point_limit)) g.data_points.push_back(p);
  }
  if (groups.size() > static_cast<size_t>(limit)) groups.resize(static_cast<size_t>(limit));
  for (MetricGroup& g : groups) std::reverse(g.data_points.begin(), g.data_points.end());
  return groups;
}

bool MatchesMetricFilter(const records::MetricDataPoint& point, const MetricFilter& filter) {
  return MetricFilterMatcher(filter).Matches(point);
}

bool MatchesResourceAttribute(std::string_view want, const json::AttributeMap& attributes) {
  if (want.empty()) return true;
  std::string encoded;
  json::Writer w(encoded);
  w.Write(attributes);
  return encoded.find(want) != std::string::npos;
}

}  // namespace kelvra::query
