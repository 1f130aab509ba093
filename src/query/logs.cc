/*
 * Filters log records taken from a store snapshot, walking from the snapshot's end until the limit
 * is reached. Severity shows as its trimmed text, or else the label of its number, and that
 * display value can be filtered and suggested. Field suggestions rerun the filter with the
 * suggested box's own condition cleared, then pass every match to CollectSuggestionValues. The
 * positional query functions set the include half of a few conditions and delegate to the filtered
 * query.
 */
#include "query/logs.h"

#include <array>
#include <utility>

#include "base/case_fold.h"
#include "base/strings.h"
#include "query/suggestions.h"

namespace kelvra::query {
namespace {

// The boxes that get suggestions, with the condition each one fills.
constexpr std::pair<std::string_view, FoldedText LogRecordFilter::*> kSuggestedFields[] = {
    {"serviceName", &LogRecordFilter::service_name},
    {"severityDisplay", &LogRecordFilter::severity_display},
    {"scopeName", &LogRecordFilter::scope_name},
};

// Only the condition of the box being filled is cleared, so the suggestions show values the other
// conditions still allow. An unknown field leaves the filter as it was.
void ClearLogRecordFieldFilter(LogRecordFilter& f, std::string_view field) {
  for (const auto& [key, condition] : kSuggestedFields) {
    if (key == field) f.*condition = {};
  }
}

// The trimmed severity text when there is one, else the number's label.
std::string_view DisplaySeverityView(const records::LogRecord& record) {
  const std::string_view text = TrimText(record.severity_text);
  // For example, a text of " warn " shows as "warn", and an empty text with number 9 shows as
  // "INFO".
  return text.empty() ? LogSeverityNumberLabel(record.severity_number) : text;
}

}  // namespace

std::string_view LogSeverityNumberLabel(int32_t number) {
  static constexpr std::array<std::string_view, 24> kLabels = {
      "TRACE", "TRACE2", "TRACE3", "TRACE4", "DEBUG", "DEBUG2", "DEBUG3", "DEBUG4",
      "INFO",  "INFO2",  "INFO3",  "INFO4",  "WARN",  "WARN2",  "WARN3",  "WARN4",
      "ERROR", "ERROR2", "ERROR3", "ERROR4", "FATAL", "FATAL2", "FATAL3", "FATAL4"};
  // Anything outside 1 to 24, the unset 0 included, gives an empty label.
  if (number < 1 || number > 24) return {};
  // For example, 13 maps to index 12, which is "WARN".
  return kLabels[static_cast<size_t>(number - 1)];
}

std::string DisplayLogSeverity(const records::LogRecord& record) { return std::string(DisplaySeverityView(record)); }

// The record fails on the first condition it does not meet. The joined text for the free query is
// built only when there is a query.
bool MatchesLogRecordFilter(const records::LogRecord& r, const LogRecordFilter& f) {
  const std::string_view service = r.resource.service_name;
  if (!f.service_name.Admits(service)) return false;
  const std::string_view display = DisplaySeverityView(r);
  if (!f.severity_display.Admits(display)) return false;
  if (!f.severity_number.Admits(r.severity_number)) return false;
  if (!f.severity_text.Admits(r.severity_text)) return false;
  if (!f.body_contains.Admits(r.body)) return false;
  if (!f.trace_id.Admits(r.trace_id)) return false;
  if (!f.span_id.Admits(r.span_id)) return false;
  if (!f.scope_name.Admits(r.scope.name)) return false;
  if (!f.time.Admits(r.timestamp)) return false;
  if (!f.query.empty()) {
    std::string joined(display);
    for (std::string_view part :
         {std::string_view(r.severity_text), std::string_view(r.body), service, std::string_view(r.trace_id),
          std::string_view(r.span_id), std::string_view(r.scope.name)}) {
      // The fields are joined with single spaces in this fixed order, so a query can match across
      // the boundary between two neighbouring fields.
      joined.append(" ").append(part);
    }
    if (!ContainsFold(joined, f.query)) return false;
  }
  return true;
}

std::vector<records::LogRecord> QueryLogRecordsFiltered(const store::Store& store, LogRecordFilter filter) {
  // The filter is taken by value, so the default of 100 for a limit of 0 or less is set on a copy.
  if (filter.limit <= 0) filter.limit = kDefaultListLimit;
  const std::vector<records::LogRecord> logs = store.SnapshotLogs();
  std::vector<records::LogRecord> out;
  // Records come out in reverse snapshot order, and the loop stops as soon as `limit` have
  // matched.
  for (auto it = logs.rbegin(); it != logs.rend(); ++it) {
    if (out.size() >= static_cast<size_t>(filter.limit)) break;
    if (MatchesLogRecordFilter(*it, filter)) out.push_back(*it);
  }
  return out;
}

std::vector<records::LogRecord> QueryLogs(const store::Store& store, int64_t limit) {
  LogRecordFilter filter;
  filter.limit = limit;
  return QueryLogRecordsFiltered(store, std::move(filter));
}

std::vector<records::LogRecord> QueryLogsFiltered(const store::Store& store, std::string_view service_name,
                                                  std::string_view severity_text, std::string_view body,
                                                  std::string_view trace_id, int64_t limit) {
  LogRecordFilter filter;
  // An empty argument leaves its include unset, and an unset condition admits every record.
  filter.service_name.include = service_name;
  filter.severity_text.include = severity_text;
  filter.body_contains.include = body;
  filter.trace_id.include = trace_id;
  filter.limit = limit;
  return QueryLogRecordsFiltered(store, std::move(filter));
}

std::vector<std::string> QueryLogRecordFieldValues(const store::Store& store, std::string_view field,
                                                   std::string_view prefix, const LogRecordFilter& filter,
                                                   int64_t limit) {
  // Only these boxes get suggestions; the others (ids, severity text and
  // number, body) get none.
  std::string_view (*project)(const records::LogRecord&) = nullptr;
  if (field == "serviceName") {
    project = [](const records::LogRecord& r) { return std::string_view(r.resource.service_name); };
  } else if (field == "severityDisplay") {
    project = DisplaySeverityView;
  } else if (field == "scopeName") {
    project = [](const records::LogRecord& r) { return std::string_view(r.scope.name); };
  }
  // Ids, severity text and number, and body get no suggestions, so an empty list comes back.
  if (project == nullptr) return {};

  const size_t stored = store.LogCount();
  if (stored == 0) return {};
  LogRecordFilter narrowed = filter;
  ClearLogRecordFieldFilter(narrowed, field);
  // The limit is raised to the number of stored records, so every match reaches the suggestions
  // instead of only the default 100.
  narrowed.limit = static_cast<int64_t>(stored);
  const std::vector<records::LogRecord> records = QueryLogRecordsFiltered(store, std::move(narrowed));
  return CollectSuggestionValues(limit, prefix, records, project);
}

}  // namespace kelvra::query
