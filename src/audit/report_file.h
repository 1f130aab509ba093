#pragma once
// The audit report file that the audit agent skill writes (JSON), decoded
// into the parts this program uses, and the check that it is a report of the
// expected kind and version.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "json/value.h"

namespace kelvra::audit {

inline constexpr int64_t kMaxSchemaVersion = 2;

struct ReadinessRow {
  std::string area;
  std::string status;
};

struct Finding {
  std::string id;
  std::string title;
  std::string severity;
  std::string status;
  std::string area;
  std::string gap;
};

struct ReportFile {
  int64_t schema_version = 0;
  std::string kind;
  // meta
  std::string audit_id;
  std::string service_name;
  std::string commit;
  std::string language;
  std::string framework;
  std::string date;
  std::string status;
  // current_instrumentation
  bool has_spans = false;
  bool has_metrics = false;
  bool has_logs = false;
  std::vector<ReadinessRow> readiness;
  std::vector<Finding> findings;
  std::vector<json::Value> anti_patterns;  // strings or objects, as written
  std::vector<std::string> recommendations;
  // Which of the two required top-level keys the file has at all.
  bool has_current_instrumentation_key = false;
  bool has_findings_key = false;
};

// Decodes the report. Errors name the member that has the wrong type
// ("meta.service_name: expected a string"), or the JSON syntax error. A null
// member counts as absent.
StatusOr<ReportFile> DecodeReportFile(std::string_view text);

// The first reason the report is not a usable audit report
// ("missing kind", "unsupported schema_version 3 (expected 2 or lower)"...);
// empty when it is usable.
std::string ValidateReport(const ReportFile& report);

}  // namespace kelvra::audit
