#pragma once
// Trace queries: the span buffer seen as traces. Every call copies the span
// buffer under the store's read lock and does the rest on the copy; no query
// fails, missing data gives empty results.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "query/filters.h"
#include "query/types.h"
#include "store/store.h"

namespace kelvra::query {

inline constexpr int64_t kDefaultSpanEventLimit = 12;

// The trace list, newest trace start first (ties in no fixed order), cut to
// filter.limit (0 or less: 100), each with up to filter.span_preview_cap
// previews (0 or less: 8).
std::vector<TraceSummary> QueryTraceSummariesFiltered(const store::Store& store, TraceSummaryFilter filter);

// QueryTraceSummariesFiltered with no condition and 8 previews.
std::vector<TraceSummary> QueryTraces(const store::Store& store, int64_t limit);

// The simpler overview of the MCP tools. Each argument is ignored when empty:
// `service_name` equals the root span's service (case-insensitively),
// `span_name` equals the name of any span of the trace (case-insensitively),
// `status` equals the computed status exactly ("OK" matches nothing),
// `trace_id_prefix` starts the trace id (after lower-casing the prefix).
// Newest first, cut to `limit` (0 or less: 20), with `span_preview_count`
// previews (0 or less: 5). An empty result stands for "no list" (JSON null).
std::vector<TraceSummary> QueryTracesFiltered(const store::Store& store, std::string_view service_name,
                                              std::string_view span_name, std::string_view status,
                                              std::string_view trace_id_prefix, int64_t limit,
                                              int64_t span_preview_count);

// Every stored span of one trace (exact id match), each keeping at most
// `event_limit` events (0 or less: 12); nullopt when no span has that id.
std::optional<TraceDetail> Trace(const store::Store& store, std::string_view trace_id, int64_t event_limit);

// Suggestions for the trace filter box `field` ("serviceName",
// "rootSpanName" or "touchesService"; every other field gives none), narrowed by the other
// conditions of `filter` and by `prefix`; at most `limit` (0 or less: 20).
std::vector<std::string> QueryTraceSummaryFieldValues(const store::Store& store, std::string_view field,
                                                      std::string_view prefix, const TraceSummaryFilter& filter,
                                                      int64_t limit);

}  // namespace kelvra::query
