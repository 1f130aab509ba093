#pragma once
// JSON of the validation records, keys in field order as clients read them.
// Lists are always written as lists ([] when empty).

#include "json/value.h"
#include "json/writer.h"
#include "validator/types.h"

namespace kelvra::validator {

void WriteSignalRef(json::Writer& out, const SignalRef& ref);
void WriteFinding(json::Writer& out, const Finding& finding);
void WriteFindings(json::Writer& out, const std::vector<Finding>& findings);
void WriteEntity(json::Writer& out, const Entity& entity);
void WriteSummary(json::Writer& out, const Summary& summary);
void WriteIssue(json::Writer& out, const Issue& issue);
void WriteIssues(json::Writer& out, const std::vector<Issue>& issues);
void WriteSnapshot(json::Writer& out, const Snapshot& snapshot);

// The finding filters of a query given as JSON members ("serviceName",
// "signalType", "severity", "ruleId", "traceId", "spanId", "metricName",
// "logBody"); a member that is missing or not text filters nothing. The
// limit is left at 0: each caller has its own rule for it.
Query QueryFiltersFromJson(const json::Object& members);

}  // namespace kelvra::validator
