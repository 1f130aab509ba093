/*
 * Tests the service graph built from stored spans. It covers edges across service boundaries,
 * per-service counts and rates, peer edges named by client span attributes, nearest-rank
 * percentiles, and the JSON layout. Spans are added through fixture helpers with start and end
 * times in milliseconds. EdgeTexts flattens the edges into short strings, so one comparison checks
 * callers, callees, counts, errors and the peer flag in the graph's sorted order.
 */
#include "query/service_graph.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "query/test_fixtures.h"

namespace kelvra::query {
namespace {

using testing::AddSpans;
using testing::MakeSpan;
using testing::NewStore;
using testing::SpanFields;
using testing::ToJsonText;

// "caller->callee calls/errors" for compact comparison.
std::vector<std::string> EdgeTexts(const ServiceGraph& graph) {
  std::vector<std::string> out;
  for (const ServiceGraphEdge& e : graph.edges) {
    // A " peer" suffix marks an edge whose callee sent no spans.
    out.push_back(e.caller + "->" + e.callee + " " + std::to_string(e.call_count) + "/" +
                  std::to_string(e.error_count) + (e.uninstrumented ? " peer" : ""));
  }
  return out;
}

// Returns the node with this name. If none exists, it records a non-fatal failure and returns a
// static default node, so the test keeps running without a dangling reference.
const ServiceGraphNode& Node(const ServiceGraph& graph, const std::string& name) {
  for (const ServiceGraphNode& n : graph.services) {
    if (n.name == name) return n;
  }
  ADD_FAILURE() << "no service " << name;
  static const ServiceGraphNode none;
  return none;
}

// With no spans, both arrays are still written, empty.
TEST(ServiceGraphTest, EmptyStoreWritesEmptyLists) {
  auto store = NewStore();
  EXPECT_EQ(ToJsonText(QueryServiceGraph(*store)), R"({"edges":[],"services":[]})");
}

TEST(ServiceGraphTest, EdgesFollowParentsAcrossServices) {
  auto store = NewStore();
  // In t1, c1's parent is frontend's client span f2, giving one frontend->cart call; c2 stays
  // inside cart. In t2 a failing cart span gives the second call and its one error, and p1 gives
  // cart->payment. In t3 x1 is a payment request with no edge. t4 reuses id c2, but lookup is per
  // trace, so it is its own root, counted under "unknown".
  AddSpans(*store,
           {
               // frontend -> cart through a client span; cart calls itself inside (no edge).
               {.trace = "t1",
                .id = "f1",
                .service = "frontend",
                .start_ms = 0,
                .end_ms = 100,
                .kind = records::SpanKind::kServer},
               {.trace = "t1",
                .id = "f2",
                .parent = "f1",
                .service = "frontend",
                .start_ms = 5,
                .end_ms = 60,
                .kind = records::SpanKind::kClient},
               {.trace = "t1",
                .id = "c1",
                .parent = "f2",
                .service = "cart",
                .start_ms = 10,
                .end_ms = 50,
                .kind = records::SpanKind::kServer},
               {.trace = "t1", .id = "c2", .parent = "c1", .service = "cart", .start_ms = 12, .end_ms = 20},
               // A second trace: frontend -> cart fails, and cart -> payment.
               {.trace = "t2",
                .id = "f1",
                .service = "frontend",
                .start_ms = 1000,
                .end_ms = 1100,
                .kind = records::SpanKind::kServer},
               {.trace = "t2",
                .id = "c1",
                .parent = "f1",
                .service = "cart",
                .start_ms = 1010,
                .end_ms = 1020,
                .code = records::SpanStatusCode::kError,
                .kind = records::SpanKind::kServer},
               {.trace = "t2",
                .id = "p1",
                .parent = "c1",
                .service = "payment",
                .start_ms = 1011,
                .end_ms = 1015,
                .kind = records::SpanKind::kServer},
               // A parent that is not held: a request, but no edge.
               {.trace = "t3", .id = "x1", .parent = "gone", .service = "payment", .start_ms = 2000, .end_ms = 2001},
               // The same span id in another trace is another span.
               {.trace = "t4", .id = "c2", .service = "", .start_ms = 0, .end_ms = 1},
           });
  const ServiceGraph graph = QueryServiceGraph(*store);
  EXPECT_EQ(EdgeTexts(graph), (std::vector<std::string>{"cart->payment 1/0", "frontend->cart 2/1"}));

  const ServiceGraphNode& cart = Node(graph, "cart");
  // cart's three spans are c1 and c2 of t1 and c1 of t2. payment's two requests are p1 and x1.
  EXPECT_EQ(cart.span_count, 3);
  EXPECT_EQ(cart.request_count, 2);  // c2 of t1 is inside cart
  EXPECT_EQ(Node(graph, "payment").request_count, 2);
  EXPECT_EQ(Node(graph, "unknown").request_count, 1);
  // Frontend's two requests span 0..1100 ms: the window is 1.1 s.
  EXPECT_DOUBLE_EQ(*Node(graph, "frontend").requests_per_second, 2 / 1.1);
}

// db1 names postgresql through db.system. db2 names db.local through server.address and carries an
// error. "named" picks billing over the address. "traced" has a ledger span beneath it, so the
// real api->ledger edge appears and the ledger-alias peer does not. Edges are sorted by callee
// within a caller.
TEST(ServiceGraphTest, ClientSpansNameTheirUninstrumentedPeers) {
  auto store = NewStore();
  std::vector<records::Span> batch;
  // Builds an api client span from 1 to 2 ms with the given string attributes and adds it to the
  // shared batch.
  const auto client = [&](std::string id, std::string parent, std::vector<std::pair<std::string, std::string>> attrs,
                          records::SpanStatusCode code = records::SpanStatusCode::kUnset) {
    records::Span s = MakeSpan({.trace = "t",
                                .id = std::move(id),
                                .parent = std::move(parent),
                                .service = "api",
                                .start_ms = 1,
                                .end_ms = 2,
                                .code = code,
                                .kind = records::SpanKind::kClient});
    json::Object o;
    for (auto& [k, v] : attrs) o.Set(k, v);
    s.attributes = json::MakeAttributes(std::move(o));
    batch.push_back(std::move(s));
  };
  batch.push_back(
      MakeSpan({.trace = "t", .id = "root", .service = "api", .end_ms = 10, .kind = records::SpanKind::kServer}));
  client("db1", "root", {{"db.system", "postgresql"}});
  client("db2", "root", {{"server.address", "db.local"}}, records::SpanStatusCode::kError);
  client("named", "root", {{"peer.service", "billing"}, {"server.address", "10.0.0.3"}});
  // Its callee sent a span: the real edge counts, not the peer name.
  client("traced", "root", {{"peer.service", "ledger-alias"}});
  batch.push_back(MakeSpan(
      {.trace = "t", .id = "l1", .parent = "traced", .service = "ledger", .kind = records::SpanKind::kServer}));
  // A client span with no peer attribute gives nothing.
  client("bare", "root", {});
  store->AddSpansForConnection("", std::move(batch));

  EXPECT_EQ(EdgeTexts(QueryServiceGraph(*store)),
            (std::vector<std::string>{"api->billing 1/0 peer", "api->db.local 1/1 peer", "api->ledger 1/0",
                                      "api->postgresql 1/0 peer"}));
}

// 21 values at p95 give rank ceil(19.95) = 20, and the 20th smallest is 20, because 100 is the
// 21st. {3,1,2} at p50 gives rank ceil(1.5) = 2, so the answer is 2. Each case is copied because
// the function reorders its input.
TEST(ServiceGraphTest, PercentilesUseTheNearestRank) {
  struct Case {
    std::vector<double> values;
    double p;
    double expected;
  };
  const std::vector<Case> cases = {
      {{5}, 95, 5},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, 95, 19},
      {{20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 100}, 95, 20},
      {{3, 1, 2}, 50, 2},
      {{3, 1, 2}, 100, 3},
  };
  for (Case c : cases) {
    EXPECT_EQ(NearestRankPercentile(c.values, c.p), c.expected) << c.p;
  }
  std::vector<double> none;
  EXPECT_EQ(NearestRankPercentile(none, 95), std::nullopt);
}

// Span a runs 0 to 4 ms and its child b runs 1 to 3 ms, so the edge's p95 is 2 and a false
// uninstrumented flag is left out. Each service's single request reads as 1 per second because of
// the one-second floor.
TEST(ServiceGraphTest, JsonNamesEveryField) {
  auto store = NewStore();
  AddSpans(
      *store,
      {
          {.trace = "t", .id = "a", .service = "a", .start_ms = 0, .end_ms = 4, .kind = records::SpanKind::kServer},
          {.trace = "t",
           .id = "b",
           .parent = "a",
           .service = "b",
           .start_ms = 1,
           .end_ms = 3,
           .kind = records::SpanKind::kServer},
      });
  EXPECT_EQ(
      ToJsonText(QueryServiceGraph(*store)),
      R"({"edges":[{"caller":"a","callee":"b","callCount":1,"errorCount":0,"p95DurationMs":2}],)"
      R"("services":[{"name":"a","spanCount":1,"requestCount":1,"requestsPerSecond":1,"requestP95Ms":4,"spanP95Ms":4},)"
      R"({"name":"b","spanCount":1,"requestCount":1,"requestsPerSecond":1,"requestP95Ms":2,"spanP95Ms":2}]})");
}

}  // namespace
}  // namespace kelvra::query
