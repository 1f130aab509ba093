#include "dashboards/preview.h"

#include <algorithm>
#include <utility>

#include "base/strings.h"
#include "dashboards/metric_index.h"
#include "store/query_json.h"
#include "store/query_metric_text.h"
#include "store/query_metrics.h"
#include "store/query_text_match.h"
#include "workspace/paths.h"

namespace kelvra::dashboards {
namespace {

using store::EqualFold;
using store::MetricDataPoint;
using store::MetricGroup;

bool IsServiceKey(std::string_view key) { return EqualFold(key, "service.name") || EqualFold(key, "qx_service"); }

// The services a query asks for: the values of "service.name", of
// "qx_service", or those present in both when it names both; nullopt when
// both are named and share no value (nothing can match).
std::optional<std::vector<std::string>> ServiceFilter(const FilterMap& filters) {
  std::vector<std::string> service_name;
  std::vector<std::string> qx_service;
  bool has_service_name = false;
  bool has_qx_service = false;
  for (const auto& [key, values] : filters) {
    if (EqualFold(key, "service.name")) {
      has_service_name = true;
      service_name.insert(service_name.end(), values.begin(), values.end());
    } else if (EqualFold(key, "qx_service")) {
      has_qx_service = true;
      qx_service.insert(qx_service.end(), values.begin(), values.end());
    }
  }
  if (!has_service_name || !has_qx_service) return has_service_name ? service_name : qx_service;
  std::vector<std::string> common;
  for (const std::string& s : service_name) {
    const bool in_both = std::any_of(qx_service.begin(), qx_service.end(),
                                     [&](const std::string& q) { return EqualFold(q, s); });
    const bool seen =
        std::any_of(common.begin(), common.end(), [&](const std::string& c) { return EqualFold(c, s); });
    if (in_both && !seen) common.push_back(s);
  }
  if (common.empty()) return std::nullopt;
  return common;
}

bool AnyEqualFold(const std::vector<std::string>& values, std::string_view s) {
  return std::any_of(values.begin(), values.end(), [&](const std::string& v) { return EqualFold(v, s); });
}

bool AttributesHave(const json::AttributeMap& attributes, std::string_view key, const std::vector<std::string>& wanted) {
  if (!attributes) return false;
  for (const auto& [name, value] : *attributes) {
    if (EqualFold(name, key) && AnyEqualFold(wanted, store::StringifyMetricValue(value))) return true;
  }
  return false;
}

bool PointHas(const MetricDataPoint& p, std::string_view key, const std::vector<std::string>& wanted) {
  return AttributesHave(p.attributes, key, wanted) || AttributesHave(p.resource.attributes, key, wanted);
}

FilterMap WithoutServiceKeys(const FilterMap& map) {
  FilterMap out;
  for (const auto& [key, values] : map) {
    if (!IsServiceKey(key)) out.emplace(key, values);
  }
  return out;
}

// The metric groups of one chart, at most `point_budget` points per group
// (the newest). Sets *truncated when a group kept fewer points than it has.
std::vector<MetricGroup> ResolveMetricGroups(MetricIndex& index, const ParsedQuery& q, int64_t point_budget,
                                             bool* truncated) {
  const std::optional<std::vector<std::string>> services = ServiceFilter(q.filters);
  if (!services) return {};
  // The index hands over only points of the query's metric name, so the
  // filter need not compare names again.
  store::MetricFilter filter;
  if (services->size() == 1) filter.service_name = (*services)[0];
  std::vector<MetricGroup> groups = store::QueryMetricsFilteredFromSnapshot(
      index.PointsNamed(q.metric_name), filter, kStoreGroupLimit, std::max<int64_t>(point_budget, 1));
  for (const MetricGroup& g : groups) {
    if (static_cast<int64_t>(g.data_points.size()) < g.data_point_count) *truncated = true;
  }

  std::vector<std::string> negated_services;
  for (const auto& [key, values] : q.negated_filters) {
    if (IsServiceKey(key)) negated_services.insert(negated_services.end(), values.begin(), values.end());
  }
  std::erase_if(groups, [&](const MetricGroup& g) {
    if (services->size() > 1 && !AnyEqualFold(*services, g.service_name)) return true;
    return AnyEqualFold(negated_services, g.service_name);
  });

  const FilterMap dims = WithoutServiceKeys(q.filters);
  const FilterMap negated_dims = WithoutServiceKeys(q.negated_filters);
  if (!dims.empty() || !negated_dims.empty()) {
    for (MetricGroup& g : groups) {
      std::erase_if(g.data_points, [&](const MetricDataPoint& p) {
        for (const auto& [key, values] : dims) {
          if (!PointHas(p, key, values)) return true;
        }
        for (const auto& [key, values] : negated_dims) {
          if (PointHas(p, key, values)) return true;
        }
        return false;
      });
      g.data_point_count = static_cast<int64_t>(g.data_points.size());
    }
    std::erase_if(groups, [](const MetricGroup& g) { return g.data_points.empty(); });
  }
  if (groups.size() > kMaxGroupsPerChart) groups.resize(kMaxGroupsPerChart);
  return groups;
}

// What the charts of one preview share.
struct BuildState {
  const store::Store& store;
  std::optional<MetricIndex> index;  // made when the first chart needs it
  size_t charts_resolved = 0;
  int64_t points_returned = 0;
};

PreviewPanel ResolvePanel(const SpecChart& chart, BuildState& state) {
  PreviewPanel panel;
  panel.label = chart.label;
  panel.title = chart.title;
  panel.chart_type = chart.chart_type;
  panel.layout = chart.layout;
  if (chart.chart_type == "text" || chart.chart_type == "event") {
    panel.text = chart.text.value_or("");
    return panel;
  }
  panel.query = ParseProgramText(chart.program_text.value_or(""));
  const ParsedQuery& q = *panel.query;
  if (!q.parse_error.empty() || q.metric_name.empty() || state.charts_resolved >= kMaxPanelsPerBuild) return panel;
  const int64_t budget = kMaxResponseDataPoints - state.points_returned;
  if (budget <= 0) {
    panel.truncated = true;
    return panel;
  }
  ++state.charts_resolved;
  if (!state.index) state.index.emplace(state.store);
  std::vector<MetricGroup> groups = ResolveMetricGroups(*state.index, q, budget, &panel.truncated);
  for (MetricGroup& g : groups) {
    const int64_t room = kMaxResponseDataPoints - state.points_returned;
    const int64_t have = static_cast<int64_t>(g.data_points.size());
    if (room <= 0) {
      g.data_points.clear();
      panel.truncated = true;
    } else if (have > room) {
      // Keep the newest points that fit (the list is oldest first).
      g.data_points.erase(g.data_points.begin(), g.data_points.end() - room);
      panel.truncated = true;
    }
    g.data_point_count = static_cast<int64_t>(g.data_points.size());
    state.points_returned += g.data_point_count;
  }
  panel.matched = !groups.empty();
  panel.metrics = std::move(groups);
  return panel;
}

PreviewResponse Unavailable(std::string source, std::string message) {
  PreviewResponse r;
  r.source = std::move(source);
  r.message = std::move(message);
  return r;
}

}  // namespace

Resolver::Resolver(std::shared_ptr<const store::Store> store, const Config& config,
                   workspace::Resolution resolution)
    : store_(std::move(store)),
      root_(config.workspace_root.empty() ? workspace::CurrentDirectory() : config.workspace_root),
      spec_path_(workspace::ResolveConfiguredPath(root_, config.spec_path, kDefaultSpecPath,
                                                  "[dashboards] rejected spec path")),
      resolution_(resolution) {}

PreviewResponse Resolver::Build() const {
  const std::string source = workspace::BaseName(spec_path_);
  workspace::ContainedDir dir(root_, "[dashboards]", resolution_);
  workspace::ReadResult read = dir.Read(spec_path_, kMaxSpecBytes);
  switch (read.failure) {
    case workspace::ReadFailure::kNone:
      break;
    case workspace::ReadFailure::kMissing:
    case workspace::ReadFailure::kRefused:
      return Unavailable(source, StrFormat("No dashboard preview found at %s. Run $brevane-dashboard to generate it.",
                                           source.c_str()));
    case workspace::ReadFailure::kTooLarge:
      if (read.size >= 0) {
        return Unavailable(source, StrFormat("Dashboard preview at %s is too large (%lld bytes, limit %zu).",
                                             source.c_str(), static_cast<long long>(read.size), kMaxSpecBytes));
      }
      return Unavailable(source,
                         StrFormat("Dashboard preview at %s is too large (limit %zu bytes).", source.c_str(), kMaxSpecBytes));
    case workspace::ReadFailure::kUnreadable:
      return Unavailable(source, StrFormat("Could not read dashboard preview at %s: %s", source.c_str(),
                                           read.reason.c_str()));
  }

  StatusOr<SpecFile> spec = DecodeSpecFile(read.bytes);
  if (!spec.ok()) {
    return Unavailable(source, StrFormat("Dashboard preview at %s is not valid JSON: %s", source.c_str(),
                                         spec.status().message().c_str()));
  }
  if (spec->schema_version != 1) {
    return Unavailable(source, StrFormat("Dashboard preview at %s has unsupported schemaVersion %lld (expected 1). "
                                         "Re-run $brevane-dashboard to regenerate it.",
                                         source.c_str(), static_cast<long long>(spec->schema_version)));
  }
  if (spec->groups.empty()) {
    return Unavailable(source, StrFormat("Dashboard preview at %s is empty or malformed (no groups found). "
                                         "Re-run $brevane-dashboard to regenerate it.",
                                         source.c_str()));
  }

  PreviewResponse r;
  r.available = true;
  r.source = source;
  r.generated_at = spec->generated_at;
  BuildState state{*store_};
  for (const SpecGroup& g : spec->groups) {
    PreviewGroup& group = r.groups.emplace_back();
    group.name = g.name;
    group.description = g.description;
    for (const SpecDashboard& d : g.dashboards) {
      PreviewDashboard& dashboard = group.dashboards.emplace_back();
      dashboard.name = d.name;
      dashboard.description = d.description;
      for (const SpecChart& c : d.charts) dashboard.panels.push_back(ResolvePanel(c, state));
    }
  }
  return r;
}

void WriteJson(json::Writer& w, const PreviewResponse& r) {
  w.BeginObject();
  w.Field("available", r.available);
  w.Field("approximate", r.approximate);
  w.Field("source", r.source);
  w.FieldOmitEmpty("generatedAt", r.generated_at);
  w.FieldOmitEmpty("message", r.message);
  w.Key("groups");
  w.BeginArray();
  for (const PreviewGroup& g : r.groups) {
    w.BeginObject();
    w.Field("name", g.name);
    w.FieldOmitEmpty("description", g.description);
    w.Key("dashboards");
    w.BeginArray();
    for (const PreviewDashboard& d : g.dashboards) {
      w.BeginObject();
      w.Field("name", d.name);
      w.FieldOmitEmpty("description", d.description);
      w.Key("panels");
      w.BeginArray();
      for (const PreviewPanel& p : d.panels) {
        w.BeginObject();
        w.Field("label", p.label);
        w.Field("title", p.title);
        w.Field("chartType", p.chart_type);
        w.Key("layout");
        w.BeginObject();
        w.Field("column", p.layout.column);
        w.Field("row", p.layout.row);
        w.Field("width", p.layout.width);
        w.Field("height", p.layout.height);
        w.EndObject();
        w.FieldOmitEmpty("text", p.text);
        if (p.query) {
          w.Key("query");
          WriteJson(w, *p.query);
        }
        w.Field("matched", p.matched);
        if (!p.metrics.empty()) {
          w.Key("metrics");
          w.BeginArray();
          for (const MetricGroup& m : p.metrics) store::WriteJson(w, m);
          w.EndArray();
        }
        w.FieldOmitEmpty("truncated", p.truncated);
        w.EndObject();
      }
      w.EndArray();
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
}

}  // namespace kelvra::dashboards
