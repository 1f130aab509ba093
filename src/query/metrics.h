#pragma once
// Metric queries: the metric point buffer seen as groups (one metric name
// from one service through one scope), each with its series count and a
// window of the newest points of every series. No query fails; missing data
// gives empty results.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "query/filters.h"
#include "query/types.h"
#include "store/store.h"

namespace kelvra::query {

// Points kept per series in a metric group.
inline constexpr size_t kMetricSeriesWindow = 8;

// The groups of the points inside the filter's time window, most recently
// updated group first (ties in no fixed order), cut to filter.limit (0 or
// less: 100). Each group keeps the newest 8 points of each of its series,
// ordered by timestamp, then series key.
std::vector<MetricGroup> QueryMetricGroupsFiltered(const store::Store& store, MetricGroupFilter filter);

// QueryMetricGroupsFiltered with no condition.
std::vector<MetricGroup> QueryMetrics(const store::Store& store, int64_t limit);

// Suggestions for the metric filter box `field` ("metricName", "serviceName",
// "scopeName" or "unit"; every other field gives none), narrowed by the other
// conditions of `filter` and by `prefix`; at most `limit` (0 or less: 20).
std::vector<std::string> QueryMetricGroupFieldValues(const store::Store& store, std::string_view field,
                                                     std::string_view prefix, const MetricGroupFilter& filter,
                                                     int64_t limit);

// QueryMetricsFilteredFromSnapshot over a fresh copy of the stored points.
std::vector<MetricGroup> QueryMetricsFiltered(const store::Store& store, const MetricFilter& filter, int64_t limit,
                                              int64_t data_point_limit);

// The simple grouping of the MCP tools and the dashboard preview over
// `points` (oldest first): groups of the matching points, ordered by their
// newest matching point, newest first, cut to `limit` (0 or less: 20). Each
// keeps its newest `data_point_limit` points (0 or less: 3), oldest first,
// and counts all of them; the series count is not computed (stays 0).
std::vector<MetricGroup> QueryMetricsFilteredFromSnapshot(const std::vector<records::MetricDataPoint>& points,
                                                          const MetricFilter& filter, int64_t limit,
                                                          int64_t data_point_limit);

// Whether one point passes a MetricFilter.
bool MatchesMetricFilter(const records::MetricDataPoint& point, const MetricFilter& filter);

// Whether the compact JSON of `attributes` (sorted keys, no spaces, <, > and
// & escaped) contains `want` (case-sensitive). An empty `want` matches all.
bool MatchesResourceAttribute(std::string_view want, const json::AttributeMap& attributes);

}  // namespace kelvra::query
