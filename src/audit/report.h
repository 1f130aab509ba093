#pragma once
// The summary of the workspace's audit report that the UI shows: what the
// report says, how stale it is, and the instrumentation score from 0 to 100
// with its breakdown.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/writer.h"

namespace kelvra::audit {

struct Component {
  std::string label;
  double earned = 0;
  double max = 0;
  std::string detail;
};

struct Breakdown {
  double coverage = 0;
  double coverage_max = 0;
  double quality = 0;
  double quality_max = 0;
  // Absent (JSON null) in an unavailable report.
  std::optional<std::vector<Component>> components;
};

struct Report {
  bool available = false;
  std::string source;   // the report file's base name
  std::string message;  // why nothing is available
  std::string service_name;
  std::string language;
  std::string framework;
  std::string generated_at;
  std::string status;
  std::string audit_commit;
  std::string workspace_commit;
  bool stale = false;
  std::string stale_reason;  // "commit" or "changes"
  bool has_html_report = false;
  int64_t score = 0;
  Breakdown breakdown;
  bool has_spans = false;
  bool has_metrics = false;
  bool has_logs = false;
  std::vector<std::string> gaps;
  std::vector<std::string> anti_patterns;
  std::vector<std::string> recommendations;
};

void WriteJson(json::Writer& w, const Report& report);

}  // namespace kelvra::audit
