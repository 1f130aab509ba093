/*
 * Builds a service dependency graph from stored spans. Under the store's read lock it copies the
 * needed fields of each span, then indexes the copies by trace and span id to find each span's
 * parent. A span that enters its service counts as a request for that service's node; if its
 * parent is held, it also adds a caller-to-callee edge. A second pass adds edges from client or
 * producer spans to the peer they name, unless a span of another service was found beneath them.
 * Ordered maps keep nodes and edges sorted by name, and WriteJson serialises the result.
 */
#include "query/service_graph.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "query/json.h"

namespace kelvra::query {
namespace {

// Node name for spans whose resource has no service name; all such spans are pooled under it.
constexpr const char* kUnknownService = "unknown";

// Owned copies of one span's fields, so the walk can run after the lock is released. The
// string_view keys built later point into these strings, so the vector must not change once it is
// indexed.
struct SpanFacts {
  std::string trace_id;
  std::string span_id;
  std::string parent_span_id;
  std::string service;
  std::string peer;  // only for CLIENT and PRODUCER spans
  int64_t start_ns = 0;
  int64_t end_ns = 0;
  double duration_ms = 0;
  bool is_error = false;
};

// The name a client span gives the thing it calls, best first.
std::string PeerName(const records::Span& s) {
  // The first attribute in this list that is a non-empty string wins. peer.service therefore beats
  // server.address: the test's "named" span resolves to billing, not to its address.
  if (s.kind != records::SpanKind::kClient && s.kind != records::SpanKind::kProducer) return {};
  if (!s.attributes) return {};
  for (const char* key : {"peer.service", "server.address", "db.system", "messaging.system", "rpc.service"}) {
    const json::Value* v = s.attributes->Find(key);
    if (v && v->IsString() && !v->AsString().empty()) return v->AsString();
  }
  return {};
}

// Every span adds to span_count and span_durations. Only requests add to request_durations and
// widen the first-start to last-end window that the rate is computed from.
struct NodeAccumulator {
  int64_t span_count = 0;
  std::vector<double> span_durations;
  std::vector<double> request_durations;
  int64_t first_request_start = 0;
  int64_t last_request_end = 0;
};

struct EdgeAccumulator {
  int64_t call_count = 0;
  int64_t error_count = 0;
  std::vector<double> durations;
};

}  // namespace

// rank = ceil(p/100 × n), clamped to 1..n, and nth_element places that rank's value at index
// rank−1. For example, 20 values at p95 give rank 19, the 19th smallest. The input is reordered
// only partially, and an empty input gives nullopt.
std::optional<double> NearestRankPercentile(std::vector<double>& values, double p) {
  if (values.empty()) return std::nullopt;
  const size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
  const size_t index = std::clamp<size_t>(rank, 1, values.size()) - 1;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
  return values[index];
}

ServiceGraph QueryServiceGraph(const store::Store& store) {
  std::vector<SpanFacts> spans;
  store.Read([&](const store::Store::Buffers& b) {
    spans.reserve(b.spans.size());
    b.spans.ForEach([&](const records::Span& s) {
      spans.push_back(SpanFacts{s.trace_id, s.span_id, s.parent_span_id,
                                s.resource.service_name.empty() ? kUnknownService : s.resource.service_name,
                                PeerName(s), s.start_time.UnixNanos(), s.end_time.UnixNanos(), s.duration_ms,
                                s.status.code == records::SpanStatusCode::kError});
    });
  });

  // Span ids are unique within a trace, so (trace, span) finds the parent.
  std::unordered_map<std::string_view, std::unordered_map<std::string_view, size_t>> by_trace;
  // The keys are views into the copied strings. If a (trace, span) pair repeats, emplace keeps the
  // first index.
  for (size_t i = 0; i < spans.size(); ++i) by_trace[spans[i].trace_id].emplace(spans[i].span_id, i);

  // Marks a span that has a child in another service, so the peer pass skips client spans whose
  // callee sent a span of its own.
  std::vector<bool> has_child_elsewhere(spans.size(), false);
  std::map<std::string_view, NodeAccumulator> nodes;
  std::map<std::pair<std::string_view, std::string_view>, EdgeAccumulator> edges;

  for (size_t i = 0; i < spans.size(); ++i) {
    const SpanFacts& s = spans[i];
    NodeAccumulator& node = nodes[s.service];
    ++node.span_count;
    node.span_durations.push_back(s.duration_ms);

    const SpanFacts* parent = nullptr;
    if (!s.parent_span_id.empty()) {
      // The trace key always exists because every span was indexed above, so operator[] inserts
      // nothing.
      const auto& ids = by_trace[s.trace_id];
      if (auto it = ids.find(s.parent_span_id); it != ids.end()) {
        parent = &spans[it->second];
        if (parent->service != s.service) has_child_elsewhere[it->second] = true;
      }
    }
    // A child in its parent's own service is internal work: it counts toward the span totals but
    // is neither a request nor an edge.
    if (parent && parent->service == s.service) continue;

    // The first request sets the window start whatever its value; otherwise the default 0 would
    // win every min. Later requests can only move the start earlier.
    if (node.request_durations.empty() || s.start_ns < node.first_request_start) node.first_request_start = s.start_ns;
    node.last_request_end = std::max(node.last_request_end, s.end_ns);
    node.request_durations.push_back(s.duration_ms);
    // A span whose held parent is in another service makes an edge. Roots and spans with an unheld
    // parent count only as requests.
    if (parent) {
      EdgeAccumulator& edge = edges[{parent->service, s.service}];
      ++edge.call_count;
      if (s.is_error) ++edge.error_count;
      edge.durations.push_back(s.duration_ms);
    }
  }

  // Client spans whose callee sent nothing of its own still show what they
  // call, under the name the client gives it.
  for (size_t i = 0; i < spans.size(); ++i) {
    const SpanFacts& s = spans[i];
    // Skipped when no peer is named, when a span of another service was found beneath it, or when
    // the peer is its own service (no self-edge).
    if (s.peer.empty() || has_child_elsewhere[i] || s.peer == s.service) continue;
    EdgeAccumulator& edge = edges[{s.service, s.peer}];
    ++edge.call_count;
    if (s.is_error) ++edge.error_count;
    edge.durations.push_back(s.duration_ms);
  }

  ServiceGraph graph;
  graph.services.reserve(nodes.size());
  for (auto& [name, acc] : nodes) {
    ServiceGraphNode node{std::string(name), acc.span_count, static_cast<int64_t>(acc.request_durations.size())};
    if (!acc.request_durations.empty()) {
      // The window is the last end minus the first start, in seconds, with a floor of 1. Frontend
      // in the test covers 0 to 1100 ms, giving 2 / 1.1 ≈ 1.82 per second. A single 4 ms request
      // gives 1 per second.
      const double seconds = std::max(1.0, static_cast<double>(acc.last_request_end - acc.first_request_start) / 1e9);
      node.requests_per_second = static_cast<double>(acc.request_durations.size()) / seconds;
    }
    // The percentile calls reorder the accumulator vectors, which are not read afterwards.
    node.request_p95_ms = NearestRankPercentile(acc.request_durations, 95);
    node.span_p95_ms = NearestRankPercentile(acc.span_durations, 95);
    graph.services.push_back(std::move(node));
  }
  graph.edges.reserve(edges.size());
  for (auto& [key, acc] : edges) {
    // A callee with no node is marked uninstrumented, because no span carried that service name.
    graph.edges.push_back(ServiceGraphEdge{std::string(key.first), std::string(key.second), acc.call_count,
                                           acc.error_count, NearestRankPercentile(acc.durations, 95).value_or(0),
                                           !nodes.contains(key.second)});
  }
  return graph;
}

// Edges are written before services, each list in the graph's stored order. The uninstrumented
// flag goes through FieldOmitEmpty, and the three optional node figures go through OptionalDouble.
void WriteJson(json::Writer& w, const ServiceGraph& graph) {
  w.BeginObject();
  w.Key("edges");
  w.BeginArray();
  for (const ServiceGraphEdge& e : graph.edges) {
    w.BeginObject();
    w.Field("caller", e.caller);
    w.Field("callee", e.callee);
    w.Field("callCount", e.call_count);
    w.Field("errorCount", e.error_count);
    w.Field("p95DurationMs", e.p95_duration_ms);
    w.FieldOmitEmpty("uninstrumented", e.uninstrumented);
    w.EndObject();
  }
  w.EndArray();
  w.Key("services");
  w.BeginArray();
  for (const ServiceGraphNode& n : graph.services) {
    w.BeginObject();
    w.Field("name", n.name);
    w.Field("spanCount", n.span_count);
    w.Field("requestCount", n.request_count);
    OptionalDouble(w, "requestsPerSecond", n.requests_per_second);
    OptionalDouble(w, "requestP95Ms", n.request_p95_ms);
    OptionalDouble(w, "spanP95Ms", n.span_p95_ms);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
}

}  // namespace kelvra::query
