#pragma once
// The local preview of the cloud dashboards that the dashboard agent skill
// designed: the spec file in the workspace (read only from inside the
// workspace, at most 4 MiB), every chart's program text parsed
// (chart_program.h) and matched to the metric groups the store holds now.
// One snapshot of the metric points serves every chart of a preview; at most
// 500 charts are resolved and 50000 points returned per preview, 50 groups
// per chart. Charts beyond those limits are still listed, without metrics.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dashboards/chart_program.h"
#include "dashboards/config.h"
#include "dashboards/metric_index.h"
#include "dashboards/spec_file.h"
#include "json/writer.h"
#include "query/types.h"
#include "store/store.h"
#include "workspace/contained_dir.h"

namespace kelvra::dashboards {

inline constexpr const char* kDefaultSpecPath = ".observe/dashboards.preview.json";
inline constexpr size_t kMaxSpecBytes = 4u << 20;
inline constexpr size_t kMaxPanelsPerBuild = 500;
inline constexpr int64_t kMaxResponseDataPoints = 50000;
inline constexpr size_t kMaxGroupsPerChart = 50;
inline constexpr int64_t kStoreGroupLimit = 10000;

// One metric group of a chart (the points of one metric name from one
// service and scope), its points held in the preview's snapshot.
struct ChartGroup {
  std::string name;
  std::string description;
  std::string unit;
  std::string type;
  std::string service_name;
  std::string scope_name;
  int64_t data_point_count = 0;                              // every point counted into the group
  std::vector<const records::MetricDataPoint*> data_points;  // the kept points, oldest first
  PointSnapshot snapshot;                                    // keeps data_points alive
};

struct PreviewPanel {
  std::string label;
  std::string title;
  std::string chart_type;
  Layout layout;
  std::string text;                  // text and event charts
  std::optional<ParsedQuery> query;  // every other chart
  bool matched = false;
  std::vector<ChartGroup> metrics;
  bool truncated = false;
};

struct PreviewDashboard {
  std::string name;
  std::string description;
  std::vector<PreviewPanel> panels;
};

struct PreviewGroup {
  std::string name;
  std::string description;
  std::vector<PreviewDashboard> dashboards;
};

struct PreviewResponse {
  bool available = false;
  bool approximate = true;
  std::string source;
  std::string generated_at;
  std::string message;
  std::vector<PreviewGroup> groups;
};

class Resolver {
 public:
  Resolver(std::shared_ptr<const store::Store> store, const Config& config,
           workspace::Resolution resolution = workspace::Resolution::kAuto);

  // Never fails: problems become an unavailable preview with a message.
  PreviewResponse Build() const;

  const std::string& spec_path() const { return spec_path_; }

 private:
  std::shared_ptr<const store::Store> store_;
  std::string root_;
  std::string spec_path_;
  workspace::Resolution resolution_;
};

void WriteJson(json::Writer& w, const PreviewResponse& preview);

}  // namespace kelvra::dashboards
