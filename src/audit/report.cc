/*
 * Turns a Report into the single JSON object the UI reads, with camelCase keys. The free-text
 * fields go through FieldOmitEmpty, while the flags, score, breakdown, counts and three string
 * lists are always written.
 */
#include "audit/report.h"

namespace kelvra::audit {
namespace {

void WriteStrings(json::Writer& w, const std::vector<std::string>& list) {
  w.BeginArray();
  for (const std::string& s : list) w.String(s);
  w.EndArray();
}

}  // namespace

void WriteJson(json::Writer& w, const Report& r) {
  w.BeginObject();
  w.Field("available", r.available);
  w.Field("source", r.source);
  w.FieldOmitEmpty("message", r.message);
  w.FieldOmitEmpty("serviceName", r.service_name);
  w.FieldOmitEmpty("language", r.language);
  w.FieldOmitEmpty("framework", r.framework);
  w.FieldOmitEmpty("generatedAt", r.generated_at);
  w.FieldOmitEmpty("status", r.status);
  w.FieldOmitEmpty("auditCommit", r.audit_commit);
  w.FieldOmitEmpty("workspaceCommit", r.workspace_commit);
  w.Field("stale", r.stale);
  w.FieldOmitEmpty("staleReason", r.stale_reason);
  w.Field("hasHtmlReport", r.has_html_report);
  w.Field("score", r.score);
  w.Key("breakdown");
  w.BeginObject();
  w.Field("coverage", r.breakdown.coverage);
  w.Field("coverageMax", r.breakdown.coverage_max);
  w.Field("quality", r.breakdown.quality);
  w.Field("qualityMax", r.breakdown.quality_max);
  w.Key("components");
  // A report with no components (nullopt) is written as null, which the UI can tell apart from an
  // empty array.
  if (!r.breakdown.components) {
    w.Null();
  } else {
    w.BeginArray();
    for (const Component& c : *r.breakdown.components) {
      w.BeginObject();
      w.Field("label", c.label);
      w.Field("earned", c.earned);
      w.Field("max", c.max);
      w.Field("detail", c.detail);
      w.EndObject();
    }
    w.EndArray();
  }
  w.EndObject();
  w.Field("hasSpans", r.has_spans);
  w.Field("hasMetrics", r.has_metrics);
  w.Field("hasLogs", r.has_logs);
  // The counts come from the sizes of the lists written just below, so each count equals its
  // array's length; the cast matches the writer's signed integer field.
  w.Field("gapCount", static_cast<int64_t>(r.gaps.size()));
  w.Field("antiPatternCount", static_cast<int64_t>(r.anti_patterns.size()));
  w.Field("recommendationCount", static_cast<int64_t>(r.recommendations.size()));
  w.Key("gaps");
  WriteStrings(w, r.gaps);
  w.Key("antiPatterns");
  WriteStrings(w, r.anti_patterns);
  w.Key("recommendations");
  WriteStrings(w, r.recommendations);
  w.EndObject();
}

}  // namespace kelvra::audit
