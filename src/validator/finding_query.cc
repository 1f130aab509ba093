/*
 * Filters findings against a query and orders what survives. FindingMatches checks each query
 * field that is set. SelectFindings erases the non-matches, sorts the rest newest first with
 * entity key and then rule id breaking ties, and finally cuts the list to the query's limit.
 */
#include "validator/finding_query.h"

#include <algorithm>

#include "base/case_fold.h"

namespace kelvra::validator {
namespace {

// An empty wanted value matches anything, so unset query fields never filter; both helpers share
// this rule.
bool FoldMatch(std::string_view want, std::string_view have) { return want.empty() || EqualFold(want, have); }

bool ExactMatch(std::string_view want, std::string_view have) { return want.empty() || want == have; }

}  // namespace

bool FindingMatches(const Finding& f, const Query& q) {
  return FoldMatch(q.service_name, f.signal.service_name) && FoldMatch(q.signal_type, f.signal.type) &&
         FoldMatch(q.severity, f.severity) && FoldMatch(q.rule_id, f.rule_id) &&
         ExactMatch(q.trace_id, f.signal.trace_id) && ExactMatch(q.span_id, f.signal.span_id) &&
         FoldMatch(q.metric_name, f.signal.metric_name) &&
         (q.log_body.empty() || ContainsFold(f.signal.log_body, q.log_body));
}

std::vector<Finding> SelectFindings(std::vector<Finding> findings, const Query& query) {
  std::erase_if(findings, [&](const Finding& f) { return !FindingMatches(f, query); });
  std::sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) {
    if (a.updated_at != b.updated_at) return a.updated_at > b.updated_at;
    if (a.entity_key != b.entity_key) return a.entity_key < b.entity_key;
    return a.rule_id < b.rule_id;
  });
  // A limit of zero or less keeps every match, and resize here only ever shrinks: a limit of 2 on
  // five sorted findings keeps the two newest.
  if (query.limit > 0 && static_cast<size_t>(query.limit) < findings.size()) findings.resize(query.limit);
  return findings;
}

}  // namespace kelvra::validator
