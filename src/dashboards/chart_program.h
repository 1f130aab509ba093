#pragma once
// Reads just enough of a dashboard chart's program text to preview it with
// local metrics: the metric of the first data('<metric>') call, the dimension
// filters of that call (plain, negated, and the ones that cannot be applied
// locally), and the aggregation of its stream.
//
//   data('http.server.duration', filter=filter('service.name', 'cart') and
//        not filter('env', 'dev', 'test')).percentile(pct=99).publish()
//
// gives metric "http.server.duration", filters {service.name: [cart]},
// negated filters {env: [dev, test]}, aggregation "percentile" with 99.
//
// Filters the preview cannot apply are listed as ignored: values that are
// template placeholders ("${...}") or empty, and every key of a negated group
// of several conditions (not (filter(...) and filter(...))).

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/writer.h"

namespace kelvra::dashboards {

inline constexpr const char* kNoDataCall = "no data('<metric>') call found in program_text";

// Limits that keep the parsing of one chart cheap whatever the spec holds;
// real chart programs stay far below them.
inline constexpr size_t kMaxProgramBytes = 64 * 1024;
inline constexpr size_t kMaxNotGroups = 100;
inline constexpr size_t kMaxFilterCalls = 1000;
inline constexpr const char* kProgramTooLong = "program_text is too long to preview (limit 65536 bytes)";
inline constexpr const char* kTooManyConditions =
    "program_text has too many filter conditions to preview (limits 1000 filters, 100 negated groups)";

// Keys as first written (a later key equal ignoring case joins it), values
// as written in text order.
using FilterMap = std::map<std::string, std::vector<std::string>>;

struct ParsedQuery {
  std::string metric_name;
  FilterMap filters;
  FilterMap negated_filters;
  std::vector<std::string> ignored_filters;
  std::string aggregation;  // "percentile", "sum", "mean", "count", "min", "max" or empty
  std::optional<double> percentile;
  std::string parse_error;
};

ParsedQuery ParseProgramText(std::string_view program_text);

// Every member left out when empty.
void WriteJson(json::Writer& w, const ParsedQuery& query);

}  // namespace kelvra::dashboards
