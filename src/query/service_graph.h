#pragma once
// Which service calls which: edges from parent/child spans that cross a
// service boundary, plus each service's request rate and tail latency.
// A request is a span that enters its service: a root span, or one whose
// parent belongs to another service or is not held.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/writer.h"
#include "store/store.h"

namespace kelvra::query {

struct ServiceGraphNode {
  std::string name;  // "unknown" for spans without a service name
  int64_t span_count = 0;
  int64_t request_count = 0;
  // Requests over the time their first began to their last ended, at least
  // one second, so a single request reads as 1/s rather than infinity.
  std::optional<double> requests_per_second;
  std::optional<double> request_p95_ms;
  std::optional<double> span_p95_ms;
};

struct ServiceGraphEdge {
  std::string caller;
  std::string callee;
  int64_t call_count = 0;
  int64_t error_count = 0;  // calls whose callee span (or client span, for peers) ended in error
  double p95_duration_ms = 0;
  // The callee sent no spans: it is named only by the caller's client span
  // (peer.service, server.address, db.system), e.g. a database.
  bool uninstrumented = false;
};

struct ServiceGraph {
  std::vector<ServiceGraphNode> services;  // by name, byte order
  std::vector<ServiceGraphEdge> edges;     // by caller, then callee
};

// Copies what it needs of each span under the read lock; the walk runs on
// the copy.
ServiceGraph QueryServiceGraph(const store::Store& store);

// Nearest-rank percentile (0 < p <= 100) of values; sorts them in place.
std::optional<double> NearestRankPercentile(std::vector<double>& values, double p);

void WriteJson(json::Writer& w, const ServiceGraph& graph);

}  // namespace kelvra::query
