/*
 * Builds the dashboard preview response. Build reads and decodes the spec file from the workspace
 * and turns each failure into an unavailable response with a message for the user. It then walks
 * groups, dashboards and charts in order, resolving each chart into a panel by parsing its program
 * and picking the metric groups that match its services and dimension filters. One BuildState
 * shared by all charts of a build counts resolved charts and returned points, so later charts get
 * only the budget that earlier ones left. WriteJson then serializes the response, with one point
 * cache for all panels.
 */
#include "dashboards/preview.h"

#include <algorithm>
#include <utility>

#include "base/case_fold.h"
#include "base/strings.h"
#include "dashboards/dimension_filter.h"
#include "dashboards/metric_index.h"
#include "records/records_json.h"
#include "workspace/paths.h"

namespace kelvra::dashboards {
namespace {

using records::MetricDataPoint;

// Both spellings are matched against the resource's service name, not by DimensionFilter, which
// never sees them.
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
  // With only one of the two keys named, its values are used as they are; with neither, the list
  // is empty and no service is required. Example: {service.name: [cart]} gives [cart].
  if (!has_service_name || !has_qx_service) return has_service_name ? service_name : qx_service;
  std::vector<std::string> common;
  // Intersection ignoring case, keeping service.name's spelling and dropping repeats. Example:
  // service.name [Cart, cart, web] with qx_service [CART] gives [Cart].
  for (const std::string& s : service_name) {
    const bool in_both =
        std::any_of(qx_service.begin(), qx_service.end(), [&](const std::string& q) { return EqualFold(q, s); });
    const bool seen = std::any_of(common.begin(), common.end(), [&](const std::string& c) { return EqualFold(c, s); });
    if (in_both && !seen) common.push_back(s);
  }
  // Both keys are named with no value in common, so the chart resolves to no groups.
  if (common.empty()) return std::nullopt;
  return common;
}

bool AnyEqualFold(const std::vector<std::string>& values, std::string_view s) {
  return std::any_of(values.begin(), values.end(), [&](const std::string& v) { return EqualFold(v, s); });
}

FilterMap WithoutServiceKeys(const FilterMap& map) {
  FilterMap out;
  for (const auto& [key, values] : map) {
    if (!IsServiceKey(key)) out.emplace(key, values);
  }
  return out;
}

// The chart's view of one group: its newest `point_limit` points, oldest
// first, those of them that pass the dimension filters when there are any.
ChartGroup MakeChartGroup(const NameGroup& g, size_t point_limit, DimensionFilter& dimensions,
                          const PointSnapshot& snapshot) {
  // Groups are never empty, because GroupsNamed creates a group only while adding a point to it;
  // the group's metadata comes from its newest point.
  const MetricDataPoint& newest = *g.newest_first.front();
  ChartGroup out{newest.name, newest.description,           newest.unit,
                 newest.type, newest.resource.service_name, newest.scope.name};
  const size_t keep = std::min(point_limit, g.newest_first.size());
  // Reverse iterator at the oldest of the kept points; walking it to rend() yields them oldest
  // first. Example: 5 points with a limit of 3 walks newest_first positions 2, 1, 0.
  const auto oldest_kept = std::make_reverse_iterator(g.newest_first.begin() + static_cast<ptrdiff_t>(keep));
  if (dimensions.empty()) {
    out.data_points.assign(oldest_kept, g.newest_first.rend());
    out.data_point_count = static_cast<int64_t>(g.newest_first.size());
  } else {
    // Filtering happens after the cut to point_limit, so points older than the kept window are
    // never examined, even ones that would pass.
    for (auto it = oldest_kept; it != g.newest_first.rend(); ++it) {
      if (dimensions.Passes(**it)) out.data_points.push_back(*it);
    }
    out.data_point_count = static_cast<int64_t>(out.data_points.size());
  }
  // The group holds the shared snapshot, so its point addresses stay valid after the index and
  // BuildState are gone.
  out.snapshot = snapshot;
  return out;
}

// The metric groups of one chart, at most `point_budget` points per group
// (the newest). Sets *truncated when a group kept fewer points than it has.
std::vector<ChartGroup> ResolveMetricGroups(MetricIndex& index, const ParsedQuery& q, int64_t point_budget,
                                            bool* truncated) {
  // No service can match, so the chart gets no groups and truncated stays untouched.
  const std::optional<std::vector<std::string>> services = ServiceFilter(q.filters);
  if (!services) return {};
  std::vector<std::string> negated_services;
  for (const auto& [key, values] : q.negated_filters) {
    if (IsServiceKey(key)) negated_services.insert(negated_services.end(), values.begin(), values.end());
  }
  DimensionFilter dimensions(WithoutServiceKeys(q.filters), WithoutServiceKeys(q.negated_filters));
  // A budget of zero or less would still keep one point per group; ResolvePanel calls this only
  // with a positive budget.
  const auto point_limit = static_cast<size_t>(std::max<int64_t>(point_budget, 1));

  // A single service is asked of the grouping itself, before its cut to
  // kStoreGroupLimit groups; several services and negated ones are taken
  // from the groups within the cut. A group within the cut that kept fewer
  // points than it has marks the chart truncated, even if filtered out.
  std::vector<ChartGroup> groups;
  int64_t within_cut = 0;
  for (const NameGroup& g : index.GroupsNamed(q.metric_name)) {
    const std::string& service = g.newest_first.front()->resource.service_name;
    // Other services are skipped before counting toward the cut, so a single requested service is
    // not lost behind kStoreGroupLimit groups of other services. An empty single value matches
    // every service.
    if (services->size() == 1 && !(*services)[0].empty() && !EqualFold(service, (*services)[0])) continue;
    // Groups come newest first, so those beyond kStoreGroupLimit are the ones with the oldest
    // newest points.
    if (++within_cut > kStoreGroupLimit) break;
    if (g.newest_first.size() > point_limit) *truncated = true;
    // A service that is both required and negated is dropped, because the negated check follows.
    if (services->size() > 1 && !AnyEqualFold(*services, service)) continue;
    if (AnyEqualFold(negated_services, service)) continue;
    if (groups.size() == kMaxGroupsPerChart) continue;  // still looking for truncated groups
    ChartGroup group = MakeChartGroup(g, point_limit, dimensions, index.snapshot());
    // With dimension filters, a group with no passing point in its kept window is left out.
    if (!dimensions.empty() && group.data_points.empty()) continue;
    groups.push_back(std::move(group));
  }
  return groups;
}

// What the charts of one preview share.
struct BuildState {
  // The index snapshot is taken from this store, which must outlive the state.
  const store::Store& store;
  std::optional<MetricIndex> index;  // made when the first chart needs it
  // Charts that reached resolution; once kMaxPanelsPerBuild is reached, later charts keep only
  // their parsed query.
  size_t charts_resolved = 0;
  // Points placed in all panels so far, measured against kMaxResponseDataPoints.
  int64_t points_returned = 0;
};

PreviewPanel ResolvePanel(const SpecChart& chart, BuildState& state) {
  PreviewPanel panel;
  panel.label = chart.label;
  panel.title = chart.title;
  panel.chart_type = chart.chart_type;
  panel.layout = chart.layout;
  // Text and event charts carry no program: they get their text and no query.
  if (chart.chart_type == "text" || chart.chart_type == "event") {
    panel.text = chart.text.value_or("");
    return panel;
  }
  panel.query = ParseProgramText(chart.program_text.value_or(""));
  const ParsedQuery& q = *panel.query;
  // Charts with an unparsable program, or beyond kMaxPanelsPerBuild, return their parsed query and
  // no metrics.
  if (!q.parse_error.empty() || q.metric_name.empty() || state.charts_resolved >= kMaxPanelsPerBuild) return panel;
  const int64_t budget = kMaxResponseDataPoints - state.points_returned;
  // The response budget is already used up, so the chart is marked truncated without counting
  // toward kMaxPanelsPerBuild or building the index.
  if (budget <= 0) {
    panel.truncated = true;
    return panel;
  }
  ++state.charts_resolved;
  // The snapshot is taken once per build, on the first chart that needs metrics, so every chart
  // sees the same points and specs with no metric chart never read the store.
  if (!state.index) state.index.emplace(state.store);
  std::vector<ChartGroup> groups = ResolveMetricGroups(*state.index, q, budget, &panel.truncated);
  for (ChartGroup& g : groups) {
    // Room is recomputed per group, since earlier groups of this chart also use the shared budget.
    // Example: limit 1000 with 900 returned, a group of 250 points keeps its newest 100 and marks
    // the panel truncated.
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
    // The count is reset to the points actually sent, whatever MakeChartGroup set.
    g.data_point_count = static_cast<int64_t>(g.data_points.size());
    state.points_returned += g.data_point_count;
  }
  // A panel is matched when at least one group survived, even if the budget left that group's
  // points empty.
  panel.matched = !groups.empty();
  panel.metrics = std::move(groups);
  return panel;
}

// Carries only the source name and a message for the user, with no groups.
PreviewResponse Unavailable(std::string source, std::string message) {
  PreviewResponse r;
  r.source = std::move(source);
  r.message = std::move(message);
  return r;
}

}  // namespace

// The workspace root falls back to the current directory, and the spec path is resolved against
// that root, with kDefaultSpecPath as the default.
Resolver::Resolver(std::shared_ptr<const store::Store> store, const Config& config, workspace::Resolution resolution)
    : store_(std::move(store)),
      root_(config.workspace_root.empty() ? workspace::CurrentDirectory() : config.workspace_root),
      spec_path_(workspace::ResolveConfiguredPath(root_, config.spec_path, kDefaultSpecPath,
                                                  "[dashboards] rejected spec path")),
      resolution_(resolution) {}

PreviewResponse Resolver::Build() const {
  // Messages and the response show only the spec file's base name.
  const std::string source = workspace::BaseName(spec_path_);
  // The read goes through a directory bound to root_ with the configured resolution, capped at
  // kMaxSpecBytes.
  workspace::ContainedDir dir(root_, "[dashboards]", resolution_);
  workspace::ReadResult read = dir.Read(spec_path_, kMaxSpecBytes);
  switch (read.status.code()) {
    case StatusCode::kOk: break;
    case StatusCode::kNotFound:
    case StatusCode::kInvalidArgument:  // refused: reads as missing
      return Unavailable(source, StrFormat("No dashboard preview found at %s. Run $brevane-dashboard to generate it.",
                                           source.c_str()));
    case StatusCode::kTooLarge:
      // When no size is known (negative), the message gives only the limit.
      if (read.size >= 0) {
        return Unavailable(source, StrFormat("Dashboard preview at %s is too large (%lld bytes, limit %zu).",
                                             source.c_str(), static_cast<long long>(read.size), kMaxSpecBytes));
      }
      return Unavailable(
          source, StrFormat("Dashboard preview at %s is too large (limit %zu bytes).", source.c_str(), kMaxSpecBytes));
    case StatusCode::kUnavailable:
    case StatusCode::kInternal:
      return Unavailable(source, StrFormat("Could not read dashboard preview at %s: %s", source.c_str(),
                                           read.status.message().c_str()));
  }

  StatusOr<SpecFile> spec = DecodeSpecFile(read.bytes);
  if (!spec.ok()) {
    return Unavailable(source, StrFormat("Dashboard preview at %s is not valid JSON: %s", source.c_str(),
                                         spec.status().message().c_str()));
  }
  // Only schemaVersion 1 is understood; any other version is refused before its groups are read.
  if (spec->schema_version != 1) {
    return Unavailable(source, StrFormat("Dashboard preview at %s has unsupported schemaVersion %lld (expected 1). "
                                         "Re-run $brevane-dashboard to regenerate it.",
                                         source.c_str(), static_cast<long long>(spec->schema_version)));
  }
  // A spec with no groups is reported as a problem, not shown as an empty preview.
  if (spec->groups.empty()) {
    return Unavailable(source, StrFormat("Dashboard preview at %s is empty or malformed (no groups found). "
                                         "Re-run $brevane-dashboard to regenerate it.",
                                         source.c_str()));
  }

  PreviewResponse r;
  r.available = true;
  r.source = source;
  r.generated_at = spec->generated_at;
  // One state for the whole spec, so the chart and point limits apply to the response as a whole,
  // in spec order.
  BuildState state{*store_};
  for (const SpecGroup& g : spec->groups) {
    PreviewGroup& group = r.groups.emplace_back();
    group.name = g.name;
    group.description = g.description;
    for (const SpecDashboard& d : g.dashboards) {
      PreviewDashboard& dashboard = group.dashboards.emplace_back();
      dashboard.name = d.name;
      dashboard.description = d.description;
      // Charts resolve in document order, so earlier charts take from the point budget first.
      for (const SpecChart& c : d.charts) dashboard.panels.push_back(ResolvePanel(c, state));
    }
  }
  return r;
}

namespace {

// The JSON of a query::MetricGroup (query/json.h) with the same
// content; its series count is never computed here.
void WriteJson(json::Writer& w, const ChartGroup& group, records::MetricPointJsonCache& points) {
  w.BeginObject();
  w.Field("name", group.name);
  w.FieldOmitEmpty("description", group.description);
  w.FieldOmitEmpty("unit", group.unit);
  w.Field("type", group.type);
  w.FieldOmitEmpty("serviceName", group.service_name);
  w.FieldOmitEmpty("scopeName", group.scope_name);
  // dataPointCount is always written, even when it is zero, while dataPoints is left out when
  // empty.
  w.Field("dataPointCount", group.data_point_count);
  if (!group.data_points.empty()) {
    w.Key("dataPoints");
    w.BeginArray();
    for (const MetricDataPoint* p : group.data_points) WriteJson(w, *p, points);
    w.EndArray();
  }
  w.EndObject();
}

}  // namespace

void WriteJson(json::Writer& w, const PreviewResponse& r) {
  // One point cache shared by every panel of the response.
  records::MetricPointJsonCache points;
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
        // Only metric charts have a query; text and event panels leave it out.
        if (p.query) {
          w.Key("query");
          WriteJson(w, *p.query);
        }
        w.Field("matched", p.matched);
        if (!p.metrics.empty()) {
          w.Key("metrics");
          w.BeginArray();
          for (const ChartGroup& m : p.metrics) WriteJson(w, m, points);
          w.EndArray();
        }
        // truncated appears only when it is set.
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
