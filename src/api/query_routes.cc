/*
 * Registers the read-only query endpoints. Each handler copies the shared store pointer, turns
 * query parameters into a filter or limit, runs one query against the store and writes the result
 * through WriteJson, so every answer gets the loopback-only CORS headers. WriteList writes lists
 * as JSON arrays and WriteRecord writes single results. The trace detail route alone can answer
 * 404 and choose between the full and compact forms.
 */
#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "api/filters_from_request.h"
#include "api/json_response.h"
#include "api/query_values.h"
#include "api/routes.h"
#include "query/compact_trace_json.h"
#include "query/json.h"
#include "query/logs.h"
#include "query/metrics.h"
#include "query/service_graph.h"
#include "query/stats.h"
#include "query/traces.h"
#include "records/records_json.h"

namespace kelvra::api {
namespace {

// The eventLimit passed to query::Trace when the parameter is absent, unparsable or negative.
constexpr int kDefaultEventLimit = 12;
// A rough size per span, reserved up front for the trace detail body: a 1000-span trace reserves
// 640,000 bytes.
constexpr size_t kExpectedSpanBytes = 640;

template <typename T>
void WriteList(const net::Request& r, net::ResponseWriter& w, const std::vector<T>& items) {
  WriteJson(r, w, [&](json::Writer& out) {
    out.BeginArray();
    for (const T& item : items) {
      // Strings are written directly as JSON strings. Every other element type goes through its
      // own WriteJson overload.
      if constexpr (std::is_same_v<T, std::string>) {
        out.String(item);
      } else {
        WriteJson(out, item);
      }
    }
    out.EndArray();
  });
}

template <typename T>
void WriteRecord(const net::Request& r, net::ResponseWriter& w, const T& record) {
  WriteJson(r, w, [&](json::Writer& out) { WriteJson(out, record); });
}

}  // namespace

void RegisterQueryRoutes(net::Router& router, const RouteContext& ctx) {
  // Each lambda holds its own copy of this shared_ptr, so the store lives as long as the router
  // keeps the handlers.
  const std::shared_ptr<store::Store> s = ctx.store;

  router.Handle("GET /api/query/traces", [s](net::Request& r, net::ResponseWriter& w) {
    WriteList(r, w, query::QueryTraceSummariesFiltered(*s, TraceSummaryFilterFromRequest(r)));
  });
  // The literal segment outranks {traceId} in the router, so this never
  // reaches the detail route.
  router.Handle("GET /api/query/traces/filter-values", [s](net::Request& r, net::ResponseWriter& w) {
    const FilterValueRequest fv = FilterValueRequestFrom(r);
    WriteList(r, w,
              query::QueryTraceSummaryFieldValues(*s, fv.field, fv.prefix, TraceSummaryFilterFromRequest(r), fv.limit));
  });
  router.Handle("GET /api/query/traces/{traceId}", [s](net::Request& r, net::ResponseWriter& w) {
    std::optional<query::TraceDetail> detail =
        query::Trace(*s, r.PathValue("traceId"), QueryInt(r, "eventLimit", kDefaultEventLimit));
    if (!detail) {
      net::HttpError(w, 404, "trace not found");
      return;
    }
    // "form=compact" writes each resource and scope once (see
    // query/compact_trace_json.h); any other form is the full one.
    const bool compact = r.Query("form") == "compact";
    // The lambda captures `detail` and `compact` by reference. That is sound because WriteJson
    // calls the body before the handler returns.
    const JsonBody body = [&](json::Writer& out) {
      if (compact) {
        query::WriteCompactJson(out, *detail);
      } else {
        WriteJson(out, *detail);
      }
    };
    // Room for spans of a few attributes: the answer of a large trace is
    // megabytes, and copying it each time it outgrows its buffer cost more
    // than writing it.
    WriteJson(r, w, body, detail->spans.size() * kExpectedSpanBytes);
  });

  router.Handle("GET /api/query/metrics", [s](net::Request& r, net::ResponseWriter& w) {
    WriteList(r, w, query::QueryMetricGroupsFiltered(*s, MetricGroupFilterFromRequest(r)));
  });
  router.Handle("GET /api/query/metrics/filter-values", [s](net::Request& r, net::ResponseWriter& w) {
    const FilterValueRequest fv = FilterValueRequestFrom(r);
    WriteList(r, w,
              query::QueryMetricGroupFieldValues(*s, fv.field, fv.prefix, MetricGroupFilterFromRequest(r), fv.limit));
  });

  router.Handle("GET /api/query/logs", [s](net::Request& r, net::ResponseWriter& w) {
    WriteList(r, w, query::QueryLogRecordsFiltered(*s, LogRecordFilterFromRequest(r)));
  });
  router.Handle("GET /api/query/logs/filter-values", [s](net::Request& r, net::ResponseWriter& w) {
    const FilterValueRequest fv = FilterValueRequestFrom(r);
    WriteList(r, w, query::QueryLogRecordFieldValues(*s, fv.field, fv.prefix, LogRecordFilterFromRequest(r), fv.limit));
  });

  router.Handle("GET /api/query/stats",
                [s](net::Request& r, net::ResponseWriter& w) { WriteRecord(r, w, query::QueryStats(*s)); });
  router.Handle("GET /api/query/stats/services",
                [s](net::Request& r, net::ResponseWriter& w) { WriteList(r, w, query::ServiceStatsAll(*s)); });
  router.Handle("GET /api/query/stats/service-graph",
                [s](net::Request& r, net::ResponseWriter& w) { WriteRecord(r, w, query::QueryServiceGraph(*s)); });
}

}  // namespace kelvra::api
