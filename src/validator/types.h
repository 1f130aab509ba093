#pragma once
// The records of validation: what the checker reported (entities with their
// findings and closing statistics), the summary every client shows, the
// filter for findings and issues, and issues (findings grouped for display).

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/timestamp.h"
#include "json/value.h"
#include "validator/runtime_status.h"

namespace kelvra::validator {

// Severity texts, highest first.
inline constexpr std::string_view kSeverityViolation = "violation";
inline constexpr std::string_view kSeverityImprovement = "improvement";
inline constexpr std::string_view kSeverityInformation = "information";

// The change signal the ResultStore sends its subscribers.
inline constexpr const char* kSignalValidation = "validation";

// Messages the store sets itself.
inline constexpr std::string_view kMessageUnavailable = "Validator unavailable";
inline constexpr std::string_view kMessageNotRunYet = "Validation has not been run yet";

// 3 for violation, 2 for improvement, 1 for information, 0 for anything else.
int SeverityRank(std::string_view severity);

// What a finding or entity points at.
struct SignalRef {
  std::string type;  // "resource", "span", "span_event", "metric", "log", or any text
  std::string service_name;
  std::string trace_id;
  std::string span_id;
  std::string span_name;
  std::string metric_name;
  std::string scope_name;
  std::string log_body;
};

// One piece of advice from the checker.
struct Finding {
  std::string entity_key;
  std::string source;  // always "weaver"
  std::string rule_id;
  std::string severity;
  std::string message;
  json::Object context;
  SignalRef signal;
  Timestamp updated_at;
};

// One checked sample with its findings.
struct Entity {
  std::string key;
  std::string highest_severity;
  SignalRef signal;
  std::vector<Finding> findings;
  Timestamp updated_at;
};

using EntityTable = std::unordered_map<std::string, Entity>;
using CountMap = std::map<std::string, int64_t>;  // sorted keys, as JSON maps are written

// The checker's closing statistics; all zero or empty when none were reported.
struct WeaverStats {
  CountMap advice_level_counts;
  CountMap highest_advice_level_counts;
  int64_t no_advice_count = 0;
  int64_t total_advisories = 0;
  int64_t total_entities = 0;
  CountMap total_entities_by_type;
};

struct Summary {
  bool enabled = false;
  bool ready = false;
  RuntimeStatus status = RuntimeStatus::kDisabled;
  std::string message;
  std::string last_error;
  bool has_result = false;
  bool stale = false;
  bool needs_run = false;
  std::string active_run_id;
  std::string result_run_id;
  Timestamp last_run_started_at;
  Timestamp last_run_completed_at;
  Timestamp last_telemetry_at;
  int64_t total_entities = 0;
  int64_t total_advisories = 0;
  int64_t no_advice_count = 0;
  CountMap severity_counts;
  CountMap highest_severity_counts;
  CountMap signal_counts;
  Timestamp updated_at;
};

// Filter for findings and issues; an empty field is no condition.
struct Query {
  std::string service_name;
  std::string signal_type;
  std::string severity;
  std::string rule_id;
  std::string trace_id;
  std::string span_id;
  std::string metric_name;
  std::string log_body;
  int limit = 0;  // 0 or less: no limit
};

// Findings grouped for display.
struct Issue {
  std::string key;
  std::string severity;
  std::string message;
  std::string signal_type;
  std::string target_label;
  std::string service_name;
  std::string scope_name;
  int64_t count = 0;
  int64_t violation_count = 0;
  int64_t improvement_count = 0;
  int64_t information_count = 0;
  int64_t affected_entity_count = 0;
  Timestamp first_seen;
  Timestamp last_seen;
  std::vector<Finding> findings;
};

struct Snapshot {
  Summary summary;
  std::vector<Finding> findings;
  std::vector<Issue> issues;
};

}  // namespace kelvra::validator
