/*
 * Writes the validation records as JSON through json::Writer, each Write function emitting one
 * complete value. The writers nest: a snapshot holds a summary, findings and issues, and issues
 * and entities hold findings, which hold a signal reference. Key order is therefore the order of
 * these calls. Optional texts go through FieldOmitEmpty and are absent when empty, while counts,
 * flags and timestamps are always written. QueryFiltersFromJson works in the other direction and
 * reads back only the filter texts.
 */
#include "validator/types_json.h"

#include <string>
#include <string_view>

namespace kelvra::validator {
namespace {

// The map keeps its keys sorted, so the object's keys come out in sorted order. An empty map is
// still written as {}.
void WriteCounts(json::Writer& out, std::string_view key, const CountMap& counts) {
  out.Key(key);
  out.BeginObject();
  for (const auto& [name, n] : counts) out.Field(name, n);
  out.EndObject();
}

}  // namespace

// "type" is written even when it is empty. Every other reference field is left out when empty.
void WriteSignalRef(json::Writer& out, const SignalRef& ref) {
  out.BeginObject();
  out.Field("type", ref.type);
  out.FieldOmitEmpty("serviceName", ref.service_name);
  out.FieldOmitEmpty("traceId", ref.trace_id);
  out.FieldOmitEmpty("spanId", ref.span_id);
  out.FieldOmitEmpty("spanName", ref.span_name);
  out.FieldOmitEmpty("metricName", ref.metric_name);
  out.FieldOmitEmpty("scopeName", ref.scope_name);
  out.FieldOmitEmpty("logBody", ref.log_body);
  out.EndObject();
}

// The finding's fields are written in the order clients read them.
void WriteFinding(json::Writer& out, const Finding& finding) {
  out.BeginObject();
  out.Field("entityKey", finding.entity_key);
  out.Field("source", finding.source);
  out.Field("ruleId", finding.rule_id);
  out.Field("severity", finding.severity);
  out.Field("message", finding.message);
  // An empty context is left out altogether, not written as {}.
  if (!finding.context.empty()) {
    out.Key("context");
    out.Write(finding.context);
  }
  // The key is written here because WriteSignalRef writes only the value.
  out.Key("signal");
  WriteSignalRef(out, finding.signal);
  out.Field("updatedAt", finding.updated_at);
  out.EndObject();
}

// An empty vector is written as [], so "findings" and "issues" are always lists.
void WriteFindings(json::Writer& out, const std::vector<Finding>& findings) {
  out.BeginArray();
  for (const Finding& f : findings) WriteFinding(out, f);
  out.EndArray();
}

void WriteEntity(json::Writer& out, const Entity& entity) {
  out.BeginObject();
  out.Field("key", entity.key);
  out.Field("highestSeverity", entity.highest_severity);
  out.Key("signal");
  WriteSignalRef(out, entity.signal);
  out.Key("findings");
  WriteFindings(out, entity.findings);
  out.Field("updatedAt", entity.updated_at);
  out.EndObject();
}

// Only message, lastError, activeRunId and resultRunId may be missing. The three run timestamps
// and updatedAt are written even when unset.
void WriteSummary(json::Writer& out, const Summary& s) {
  out.BeginObject();
  out.Field("enabled", s.enabled);
  out.Field("ready", s.ready);
  out.Field("status", RuntimeStatusText(s.status));
  out.FieldOmitEmpty("message", s.message);
  out.FieldOmitEmpty("lastError", s.last_error);
  out.Field("hasResult", s.has_result);
  out.Field("stale", s.stale);
  out.Field("needsRun", s.needs_run);
  out.FieldOmitEmpty("activeRunId", s.active_run_id);
  out.FieldOmitEmpty("resultRunId", s.result_run_id);
  out.Field("lastRunStartedAt", s.last_run_started_at);
  out.Field("lastRunCompletedAt", s.last_run_completed_at);
  out.Field("lastTelemetryAt", s.last_telemetry_at);
  out.Field("totalEntities", s.total_entities);
  out.Field("totalAdvisories", s.total_advisories);
  out.Field("noAdviceCount", s.no_advice_count);
  WriteCounts(out, "severityCounts", s.severity_counts);
  WriteCounts(out, "highestSeverityCounts", s.highest_severity_counts);
  WriteCounts(out, "signalCounts", s.signal_counts);
  out.Field("updatedAt", s.updated_at);
  out.EndObject();
}

// targetLabel and signalType are written even when empty. Only serviceName and scopeName are left
// out.
void WriteIssue(json::Writer& out, const Issue& issue) {
  out.BeginObject();
  out.Field("key", issue.key);
  out.Field("severity", issue.severity);
  out.Field("message", issue.message);
  out.Field("signalType", issue.signal_type);
  out.Field("targetLabel", issue.target_label);
  out.FieldOmitEmpty("serviceName", issue.service_name);
  out.FieldOmitEmpty("scopeName", issue.scope_name);
  out.Field("count", issue.count);
  out.Field("violationCount", issue.violation_count);
  out.Field("improvementCount", issue.improvement_count);
  out.Field("informationCount", issue.information_count);
  out.Field("affectedEntityCount", issue.affected_entity_count);
  out.Field("firstSeen", issue.first_seen);
  out.Field("lastSeen", issue.last_seen);
  out.Key("findings");
  WriteFindings(out, issue.findings);
  out.EndObject();
}

void WriteIssues(json::Writer& out, const std::vector<Issue>& issues) {
  out.BeginArray();
  for (const Issue& i : issues) WriteIssue(out, i);
  out.EndArray();
}

void WriteSnapshot(json::Writer& out, const Snapshot& snapshot) {
  out.BeginObject();
  out.Key("summary");
  WriteSummary(out, snapshot.summary);
  out.Key("findings");
  WriteFindings(out, snapshot.findings);
  out.Key("issues");
  WriteIssues(out, snapshot.issues);
  out.EndObject();
}

// The text lambda turns a missing or non-string member into the empty string, which is no
// condition. For example, {"severity": 3} yields an empty severity and filters nothing.
Query QueryFiltersFromJson(const json::Object& members) {
  auto text = [&members](std::string_view key) {
    const json::Value* v = members.Find(key);
    return v != nullptr && v->IsString() ? v->AsString() : std::string();
  };
  Query q;
  q.service_name = text("serviceName");
  q.signal_type = text("signalType");
  q.severity = text("severity");
  q.rule_id = text("ruleId");
  q.trace_id = text("traceId");
  q.span_id = text("spanId");
  q.metric_name = text("metricName");
  q.log_body = text("logBody");
  return q;
}

}  // namespace kelvra::validator
