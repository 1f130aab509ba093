#pragma once
// Grouping of findings into issues. Findings that describe the same problem
// (same kind of signal, service, scope, rule and target) form one issue; the
// same advice repeated on many entities counts once as a variant, while the
// affected entities are counted separately.

#include <string>
#include <string_view>
#include <vector>

#include "validator/types.h"

namespace kelvra::validator {

// Lower-cased, with "span_event" folded into "span".
std::string NormalizeSignalType(std::string_view type);

// For log findings only: whether the advice is about the log body itself
// (its rule, message or context mention "body", "log body", "log.body" or
// "message"), so that findings on different bodies stay apart.
bool IsBodySpecificLogRule(const Finding& finding);

// The key of the issue a finding belongs to.
std::string IssueKey(const Finding& finding);
// The short name of what an issue is about ("GET /users", "Unnamed metric").
std::string IssueTargetLabel(const Finding& finding);
// A label for the signal a finding points at.
std::string FormatSignalLabel(const SignalRef& signal);
// Identifies one distinct piece of advice: severity, rule, message and context.
std::string FindingVariantKey(const Finding& finding);

// A copy ordered by severity (lowest first), service, signal label, then
// time (oldest first).
std::vector<Finding> SortValidationFindings(std::vector<Finding> findings);

// Groups the findings (in the given order) into issues, most severe first.
std::vector<Issue> BuildIssues(const std::vector<Finding>& findings);

}  // namespace kelvra::validator
