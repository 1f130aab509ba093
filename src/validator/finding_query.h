#pragma once
// Filtering and ordering of findings for QueryFindings: every non-empty
// query field must match, newest findings come first, and the limit cuts
// the sorted list.

#include <vector>

#include "validator/types.h"

namespace kelvra::validator {

// Service, signal type, severity, rule id and metric name compare without
// regard to case; trace and span ids exactly; the log body text is a
// case-insensitive substring test.
bool FindingMatches(const Finding& finding, const Query& query);

// Keeps the matching findings, sorts them (newer first, then entity key,
// then rule id) and applies the query's limit.
std::vector<Finding> SelectFindings(std::vector<Finding> findings, const Query& query);

}  // namespace kelvra::validator
