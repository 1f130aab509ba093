#pragma once
// The workspace's instrumentation audit: the JSON report the audit agent
// skill leaves in the workspace and its HTML renderings, read only from
// inside the workspace (contained_dir.h), checked, summarised and scored.
// Built once from the configuration and then only read: any number of calls
// may run at once.

#include <string>
#include <string_view>

#include "audit/config.h"
#include "audit/report.h"
#include "base/status.h"
#include "workspace/contained_dir.h"

namespace kelvra::audit {

inline constexpr const char* kDefaultReportPath = ".observe/otel-audit.json";
inline constexpr const char* kHtmlReportName = "otel.html";
inline constexpr size_t kMaxReportBytes = 8u << 20;
inline constexpr const char* kNoReport = "no instrumentation report found";

// The files served from the report's directory, with their content types.
struct Artifact {
  const char* name;
  const char* content_type;
};
inline constexpr Artifact kReportArtifacts[] = {
    {"otel.html", "text/html; charset=utf-8"},
    {"otel-instrumentation.html", "text/html; charset=utf-8"},
    {"otel-audit.json", "application/json; charset=utf-8"},
};

// A file read for a route. Reading fails with kNotFound in the "no
// instrumentation report found" case (absent, outside the workspace, not a
// regular file); any other failure's message names only the file's base name.
struct ServedFile {
  std::string bytes;
  std::string content_type;
};

class Resolver {
 public:
  explicit Resolver(const Config& config, workspace::Resolution resolution = workspace::Resolution::kAuto);

  // The summary and score; every problem becomes an unavailable report with
  // a message.
  Report Build() const;
  // The HTML report (otel.html beside the JSON report).
  StatusOr<ServedFile> ReadHTML() const;
  // Its base name, for messages.
  std::string HTMLSource() const;
  // One of kReportArtifacts by name; any other name is missing.
  StatusOr<ServedFile> ReadArtifact(std::string_view name) const;

  const std::string& workspace_root() const { return root_; }
  const std::string& report_path() const { return report_path_; }

 private:
  StatusOr<ServedFile> ReadFile(const std::string& path, const char* content_type) const;

  std::string root_;
  std::string report_path_;
  std::string html_path_;
  workspace::Resolution resolution_;
};

}  // namespace kelvra::audit
