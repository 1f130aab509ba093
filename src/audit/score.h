#pragma once
// What the audit report says about the service, reduced to the lists the UI
// shows, and the instrumentation score.
//
// Coverage (45, or 70 with incident-readiness rows): spans, metrics and logs
// 15 each when present, readiness up to 25. Quality (30): findings 20 minus
// the cost of every unresolved finding (critical 8, high 5, medium 3, low 1,
// info 0, anything else 3), anti-patterns 10 minus 5 each. The score is the
// earned share of the maximum, as a whole percentage.

#include <string>
#include <vector>

#include "audit/report.h"
#include "audit/report_file.h"

namespace kelvra::audit {

// "id — title" (else the gap, else the id alone) for every finding whose
// status is proposed, approved or in_progress.
std::vector<std::string> UnresolvedGaps(const std::vector<Finding>& findings);
// The text of every anti-pattern: a non-blank string, or the first non-blank
// text among an object's title, issue, description, detail and name.
std::vector<std::string> AntiPatternTexts(const std::vector<json::Value>& anti_patterns);

// Fills report.score and report.breakdown from the report file and the
// report's has_spans, has_metrics, has_logs, gaps and anti_patterns.
void ScoreReport(const ReportFile& file, Report& report);

}  // namespace kelvra::audit
