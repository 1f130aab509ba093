#pragma once
// The dashboard preview spec that the dashboard agent skill writes into the
// workspace: groups of dashboards, each a list of charts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace kelvra::dashboards {

struct Layout {
  int64_t column = 0;
  int64_t row = 0;
  int64_t width = 0;
  int64_t height = 0;
};

struct SpecChart {
  std::string label;
  std::string title;
  std::string chart_type;
  std::optional<std::string> program_text;
  std::optional<std::string> text;
  Layout layout;
};

struct SpecDashboard {
  std::string name;
  std::string description;
  std::vector<SpecChart> charts;
};

struct SpecGroup {
  std::string name;
  std::string description;
  std::vector<SpecDashboard> dashboards;
};

struct SpecFile {
  int64_t schema_version = 0;
  std::string generated_at;
  std::vector<SpecGroup> groups;
};

// Decodes the spec; errors name the member with the wrong type
// ("groups[0].dashboards[1].charts[2].layout.row: expected an integer") or
// the JSON syntax error. Unknown members are ignored; null counts as absent.
StatusOr<SpecFile> DecodeSpecFile(std::string_view text);

}  // namespace kelvra::dashboards
