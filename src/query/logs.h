#pragma once
// Log queries: the filtered, newest-arrived-first log list, the value
// suggestions of the log filter boxes and the display severity.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "query/filters.h"
#include "records/records.h"
#include "store/store.h"

namespace kelvra::query {

// The matching records, newest arrived first (not timestamp order), at most
// filter.limit (0 or less: 100).
std::vector<records::LogRecord> QueryLogRecordsFiltered(const store::Store& store, LogRecordFilter filter);

// QueryLogRecordsFiltered with no condition.
std::vector<records::LogRecord> QueryLogs(const store::Store& store, int64_t limit);

// The MCP logs query: service name, severity text, body substring and trace
// id conditions, each ignored when empty.
std::vector<records::LogRecord> QueryLogsFiltered(const store::Store& store, std::string_view service_name,
                                                  std::string_view severity_text, std::string_view body,
                                                  std::string_view trace_id, int64_t limit);

// Suggestions for the log filter box `field` ("serviceName",
// "severityDisplay" or "scopeName"; every other field gives none), narrowed
// by the other conditions of `filter` and by `prefix`; at most `limit` (0 or
// less: 20).
std::vector<std::string> QueryLogRecordFieldValues(const store::Store& store, std::string_view field,
                                                   std::string_view prefix, const LogRecordFilter& filter,
                                                   int64_t limit);

// The severity shown for a record: its trimmed severity text, or when that
// is empty the short name of its severity number (possibly empty).
std::string DisplayLogSeverity(const records::LogRecord& record);

// "TRACE", "TRACE2" ... "FATAL4" for 1 to 24; empty for any other number.
std::string_view LogSeverityNumberLabel(int32_t number);

bool MatchesLogRecordFilter(const records::LogRecord& record, const LogRecordFilter& filter);

}  // namespace kelvra::query
