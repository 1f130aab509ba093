/*
 * Tests the trace queries against small stores built with the test fixtures. Each test fills a
 * fresh store with spans through AddSpans or AddSpansForConnection, runs one query and mostly
 * compares trace ids in the order returned, so every expected list is also a check of the
 * newest-first order. The trace-part helpers are tested on their own through Digested, which turns
 * plain spans into the pointer list those helpers take. Later tests cover the list filters, the
 * GenAI mark, default limits and caps, the detail of one trace, the MCP overview and the
 * filter-box suggestions.
 */
#include "query/traces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/test_fixtures.h"
#include "query/trace_parts.h"

namespace kelvra::query {
namespace {

using testing::AddSpans;
using testing::AtMs;
using testing::MakeSpan;
using testing::NewStore;
using testing::Project;
using testing::SpanFields;
using Strings = std::vector<std::string>;

// One trace's spans as the trace parts see them.
class Digested {
 public:
  // The members are built in declaration order, so spans_ is already filled when the digests are
  // made from it. Copying a Digested would give the copy pointers aimed at the original's digests,
  // so each instance is only used where it was built.
  explicit Digested(std::vector<records::Span> spans) : spans_(std::move(spans)) {
    for (const records::Span& s : spans_) digests_.push_back(DigestSpan(s));
    // The addresses are taken only after digests_ stops growing; taking them inside the first loop
    // would let a later push_back reallocate and leave earlier pointers dangling.
    for (const SpanDigest& d : digests_) pointers_.push_back(&d);
  }
  // The returned pointers are valid only while this Digested is alive.
  const TraceSpans& get() const { return pointers_; }

 private:
  std::vector<records::Span> spans_;
  std::vector<SpanDigest> digests_;
  TraceSpans pointers_;
};

// In with_root the child arrives first but has a parent, so "r" is the first parentless span and
// the later "r2" is never picked. In orphans every span has a parent, so the first arrived one
// wins, and an empty list falls back to the name "unknown".
TEST(TracePartsTest, RootSpanIsFirstParentlessElseFirstArrived) {
  const Digested with_root({MakeSpan({.id = "c", .parent = "r", .name = "child"}),
                            MakeSpan({.id = "r", .name = "root"}), MakeSpan({.id = "r2", .name = "second root"})});
  EXPECT_EQ(FindRootSpan(with_root.get()).name, "root");

  const Digested orphans({MakeSpan({.id = "c1", .parent = "r", .name = "first"}),
                          MakeSpan({.id = "c2", .parent = "r", .name = "second"})});
  EXPECT_EQ(FindRootSpan(orphans.get()).name, "first");
  EXPECT_EQ(FindRootSpan({}).name, "unknown");
}

// The cases show that OK and ERROR together give "mixed", ERROR without OK gives "error", and
// unset codes change nothing once another code is present; only unset codes, or no spans at all,
// give "unset".
TEST(TracePartsTest, StatusFromSpanCodes) {
  struct Case {
    std::vector<records::SpanStatusCode> codes;
    std::string status;
  };
  constexpr records::SpanStatusCode kOk = records::SpanStatusCode::kOk, kError = records::SpanStatusCode::kError,
                                    kUnset = records::SpanStatusCode::kUnset;
  const Case cases[] = {
      {{kOk, kError}, "mixed"}, {{kError, kUnset}, "error"}, {{kUnset}, "unset"}, {{kUnset, kOk}, "ok"}, {{}, "unset"},
  };
  for (const Case& c : cases) {
    std::vector<records::Span> spans;
    for (records::SpanStatusCode code : c.codes) spans.push_back(MakeSpan({.code = code}));
    // The temporary Digested lives until the end of the full expression, so the pointers from
    // get() stay valid for the ComputeTraceStatus call.
    EXPECT_EQ(ComputeTraceStatus(Digested(spans).get()), std::string(c.status)) << ::testing::PrintToString(c.codes);
  }
}

// Latest end 50 minus earliest start 10 gives 40, and the trace start is that earliest start, 10
// ms.
TEST(TracePartsTest, DurationSpansExtremesOfDifferentSpans) {
  const Digested spans({MakeSpan({.start_ms = 20, .end_ms = 30}), MakeSpan({.start_ms = 10, .end_ms = 50})});
  EXPECT_DOUBLE_EQ(ComputeTraceDuration(spans.get()), 40);
  // Clocks that disagree give a negative duration; it is not clamped.
  EXPECT_DOUBLE_EQ(ComputeTraceDuration(Digested({MakeSpan({.start_ms = 100, .end_ms = 40})}).get()), -60);
  EXPECT_EQ(ComputeTraceDuration({}), 0);
  EXPECT_EQ(TraceStartTime(spans.get()), AtMs(10));
}

// Four traces with distinct starts (newest first: t4, t3, t2, t1).
class TraceSummaryQueryTest : public ::testing::Test {
 protected:
  // Span counts are t1 1, t2 3, t3 1, t4 4; durations are 10, 30, 1 and 50 ms; statuses are ok,
  // mixed (ok root, error child), error and unset. t3 has only an orphan without a service, and t4
  // uses non-ASCII names for the case-folding cases.
  void SetUp() override {
    AddSpans(*store_,
             {
                 {.trace = "t1",
                  .id = "a",
                  .name = "GET /cart",
                  .service = "cart",
                  .start_ms = 100,
                  .end_ms = 110,
                  .code = records::SpanStatusCode::kOk},
                 {.trace = "t2",
                  .id = "b",
                  .name = "POST /checkout",
                  .service = "checkout-api",
                  .start_ms = 200,
                  .end_ms = 230,
                  .code = records::SpanStatusCode::kOk},
                 {.trace = "t2",
                  .id = "c",
                  .parent = "b",
                  .name = "charge",
                  .service = "payments",
                  .start_ms = 205,
                  .end_ms = 220,
                  .code = records::SpanStatusCode::kError},
                 {.trace = "t2",
                  .id = "d",
                  .parent = "b",
                  .name = "reserve",
                  .service = "inventory",
                  .start_ms = 206,
                  .end_ms = 210},
                 {.trace = "t3",
                  .id = "e",
                  .parent = "gone",
                  .name = "orphan",
                  .start_ms = 300,
                  .end_ms = 301,
                  .code = records::SpanStatusCode::kError},
                 {.trace = "t4", .id = "f", .name = "Ärger", .service = "Übersicht", .start_ms = 400, .end_ms = 450},
                 {.trace = "t4", .id = "g", .parent = "f", .name = "x", .start_ms = 401, .end_ms = 402},
                 {.trace = "t4", .id = "h", .parent = "f", .name = "y", .start_ms = 402, .end_ms = 403},
                 {.trace = "t4", .id = "i", .parent = "f", .name = "z", .start_ms = 403, .end_ms = 404},
             });
  }

  // The ids come back in the query's own order, so each comparison also checks newest first.
  Strings Ids(const TraceSummaryFilter& filter) {
    return Project(QueryTraceSummariesFiltered(*store_, filter), &TraceSummary::trace_id);
  }

  // The fixture is built anew for each test, so every test starts from its own store.
  std::unique_ptr<store::Store> store_ = NewStore();
};

// Index 2 is t2 because the order is t4, t3, t2, t1. Its duration is 230 minus 200, its previews
// keep the arrival order b, c, d, and the preview of "charge" has its own duration, 220 minus 205
// = 15.
TEST_F(TraceSummaryQueryTest, BuildsSummariesNewestFirst) {
  const auto summaries = QueryTraceSummariesFiltered(*store_, {});
  ASSERT_EQ(Project(summaries, &TraceSummary::trace_id), (Strings{"t4", "t3", "t2", "t1"}));
  const TraceSummary& t2 = summaries[2];
  EXPECT_EQ(t2.root_span_name, "POST /checkout");
  EXPECT_EQ(t2.service_name, "checkout-api");
  EXPECT_EQ(t2.span_count, 3);
  EXPECT_DOUBLE_EQ(t2.duration_ms, 30);
  EXPECT_EQ(t2.status, "mixed");
  EXPECT_FALSE(t2.is_genai);
  EXPECT_EQ(Project(t2.spans, &SpanPreview::span_id), (Strings{"b", "c", "d"}));
  EXPECT_EQ(t2.spans[1].status_code, records::SpanStatusCode::kError);
  EXPECT_EQ(t2.service_names, (Strings{"checkout-api", "inventory", "payments"}));
  EXPECT_EQ(t2.start_time, AtMs(200));
  EXPECT_EQ(summaries[0].service_names, (Strings{"Übersicht"}));  // spans without a service add none
  EXPECT_EQ(t2.spans[1].service_name, "payments");
  EXPECT_DOUBLE_EQ(t2.spans[1].duration_ms, 15);

  const TraceSummary& t3 = summaries[1];  // root never arrived
  EXPECT_EQ(t3.root_span_name, "orphan");
  EXPECT_EQ(t3.service_name, "");
  EXPECT_EQ(t3.status, "error");
}

// Only t2 starts at exactly 200 ms, so it separates strict from inclusive bounds. The query cases
// are consistent with one case-insensitive substring match over the root name, service and status
// joined by single spaces: "checkout checkout-api mi" crosses fields, "checkout mixed" skips the
// service in between and fails, and t3's empty service leaves two spaces. Service, root name,
// status and trace id conditions compare whole values case-insensitively; service_name is the
// root's service, touches_service any span's.
TEST_F(TraceSummaryQueryTest, FilterConditions) {
  struct Case {
    const char* name;
    TraceSummaryFilter filter;
    Strings want;
  };
  const Case cases[] = {
      {"after is strict", {.time = {.after = AtMs(200)}}, {"t4", "t3"}},
      {"from is inclusive", {.time = {.from = AtMs(200)}}, {"t4", "t3", "t2"}},
      {"before is strict", {.time = {.before = AtMs(200)}}, {"t1"}},
      {"to is inclusive", {.time = {.to = AtMs(200)}}, {"t2", "t1"}},
      {"span count gt", {.span_count = {.gt = 3}}, {"t4"}},
      {"min span count", {.span_count = {.min = 3}}, {"t4", "t2"}},
      {"span count lt and max", {.span_count = {.lt = 3, .max = 1}}, {"t3", "t1"}},
      {"span count equal", {.span_count = {.eq = 3}}, {"t2"}},
      {"duration equal", {.duration_ms = {.eq = 30.0}}, {"t2"}},
      {"duration gt", {.duration_ms = {.gt = 30.0}}, {"t4"}},
      {"duration min/max", {.duration_ms = {.min = 10.0, .max = 30.0}}, {"t2", "t1"}},
      {"duration lt", {.duration_ms = {.lt = 10.0}}, {"t3"}},
      {"query is case-insensitive", {.query = "CHECKOUT"}, {"t2"}},
      {"query spans adjacent fields", {.query = "checkout checkout-api mi"}, {"t2"}},
      {"query words are not split", {.query = "checkout mixed"}, {}},
      {"empty service leaves two blanks", {.query = "orphan  error"}, {"t3"}},
      {"query non-ascii", {.query = "äRGER"}, {"t4"}},
      {"service equals folded", {.service_name = {.include = "CHECKOUT-API"}}, {"t2"}},
      {"service is not a prefix", {.service_name = {.include = "checkout"}}, {}},
      {"service non-ascii pair", {.service_name = {.include = "übersicht"}}, {"t4"}},
      {"exclude service", {.service_name = {.exclude = "CART"}}, {"t4", "t3", "t2"}},
      {"root service is not a touched child", {.service_name = {.include = "payments"}}, {}},
      {"touches a child's service", {.touches_service = {.include = "PAYMENTS"}}, {"t2"}},
      {"touches the root's service", {.touches_service = {.include = "cart"}}, {"t1"}},
      {"touches nothing unknown", {.touches_service = {.include = "pay"}}, {}},
      {"touches and root service together",
       {.service_name = {.include = "checkout-api"}, .touches_service = {.include = "inventory"}},
       {"t2"}},
      {"excludes traces touching a service", {.touches_service = {.exclude = "inventory"}}, {"t4", "t3", "t1"}},
      {"root span name", {.root_span_name = {.include = "get /CART"}}, {"t1"}},
      {"exclude root span name", {.root_span_name = {.exclude = "ORPHAN"}}, {"t4", "t2", "t1"}},
      {"status", {.status = {.include = "ERROR"}}, {"t3"}},
      {"exclude status", {.status = {.exclude = "unset"}}, {"t3", "t2", "t1"}},
      {"trace id", {.trace_id = {.include = "T2"}}, {"t2"}},
      {"exclude trace id", {.trace_id = {.exclude = "t2"}}, {"t4", "t3", "t1"}},
      {"combined", {.status = {.exclude = "mixed"}, .span_count = {.min = 1}, .time = {.to = AtMs(300)}}, {"t3", "t1"}},
      {"limit", {.limit = 2}, {"t4", "t3"}},
  };
  // The case name labels a failing comparison.
  for (const Case& c : cases) EXPECT_EQ(Ids(c.filter), c.want) << c.name;
}

// The GenAI mark of a listed trace is worked out when the list is made, the
// first time from the stored spans and later from the flag they keep; a
// GenAI attribute on any span of the trace, or on its resource, marks it.
TEST(TraceSummaryGenAITest, ListedTracesAreMarked) {
  // Three traces: "plain" has no GenAI attribute, "llm" has one on its child span and "agent" has
  // one only on its resource.
  auto store = NewStore();
  std::vector<records::Span> batch;
  batch.push_back(MakeSpan({.trace = "plain", .id = "a", .start_ms = 1}));
  batch.push_back(MakeSpan({.trace = "llm", .id = "b", .start_ms = 2}));
  records::Span call = MakeSpan({.trace = "llm", .id = "c", .parent = "b", .start_ms = 3});
  json::Object attributes;
  attributes.Set("gen_ai.operation.name", "chat");
  call.attributes = json::MakeAttributes(attributes);
  batch.push_back(std::move(call));
  records::Span agent = MakeSpan({.trace = "agent", .id = "d", .start_ms = 4});
  agent.resource.attributes = json::MakeAttributes(attributes);
  batch.push_back(std::move(agent));
  // All four spans go in one batch under an empty connection id.
  store->AddSpansForConnection("", std::move(batch));
  // The second round runs over the same stored spans, so it checks that the kept answer gives the
  // same marks as the first computation.
  for (int round = 0; round < 2; ++round) {
    const auto summaries = QueryTraceSummariesFiltered(*store, {});
    ASSERT_EQ(Project(summaries, &TraceSummary::trace_id), (Strings{"agent", "llm", "plain"})) << round;
    EXPECT_TRUE(summaries[0].is_genai) << round;
    EXPECT_TRUE(summaries[1].is_genai) << round;
    EXPECT_FALSE(summaries[2].is_genai) << round;
    // The overview lists the same three traces in the same order, so index 0 is "agent" and index
    // 2 is "plain".
    const auto overview = QueryTracesFiltered(*store, "", "", "", "", 10, 5);
    ASSERT_EQ(overview.size(), 3u);
    EXPECT_TRUE(overview[0].is_genai) << round;
    EXPECT_FALSE(overview[2].is_genai) << round;
  }
}

// 120 traces of 10 spans each; trace t starts at t*10 ms, so the default limit of 100 keeps t119
// down to t20 and drops t0 to t19.
TEST(TraceSummaryLimitsTest, DefaultLimitAndPreviewCap) {
  auto store = NewStore();
  std::vector<SpanFields> specs;
  for (int t = 0; t < 120; ++t) {
    for (int s = 0; s < 10; ++s) {
      // Span "0" has no parent and every other span names it as parent, so each trace has one
      // root.
      specs.push_back({.trace = "t" + std::to_string(t),
                       .id = std::to_string(s),
                       .parent = s == 0 ? "" : "0",
                       .name = "s" + std::to_string(s),
                       .start_ms = t * 10 + s,
                       .end_ms = t * 10 + s + 1});
    }
  }
  AddSpans(*store, specs);

  const auto summaries = QueryTraceSummariesFiltered(*store, {.limit = 0, .span_preview_cap = 0});
  ASSERT_EQ(summaries.size(), 100u);
  EXPECT_EQ(summaries.front().trace_id, "t119");
  EXPECT_EQ(summaries.back().trace_id, "t20");
  // Previews are the first arrived spans, at most 8.
  EXPECT_EQ(Project(summaries.front().spans, &SpanPreview::name),
            (Strings{"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7"}));
  // An explicit cap of 2 overrides the default of 8.
  EXPECT_EQ(QueryTraceSummariesFiltered(*store, {.span_preview_cap = 2})[0].spans.size(), 2u);
  EXPECT_EQ(QueryTraces(*store, 5).size(), 5u);
  // QueryTraces keeps 8 previews per trace whatever limit it is given.
  EXPECT_EQ(QueryTraces(*store, 5)[0].spans.size(), 8u);
}

// An empty store gives an empty list from both list queries and nullopt from Trace, with no error.
TEST(TraceSummaryLimitsTest, EmptyStoreGivesNoSummaries) {
  auto store = NewStore();
  EXPECT_TRUE(QueryTraceSummariesFiltered(*store, {}).empty());
  EXPECT_TRUE(QueryTracesFiltered(*store, "", "", "", "", 0, 0).empty());
  EXPECT_FALSE(Trace(*store, "t1", 0).has_value());
}

// Trace "abc" has a child that arrives before its root, and "other" must not leak into it. The
// duration is the child's end 30 minus the root's start 0 = 30, and an ERROR child with an OK root
// gives "mixed".
TEST(TraceDetailTest, ListsEverySpanWithEventsCut) {
  auto store = NewStore();
  std::vector<records::Span> batch = {
      MakeSpan({.trace = "abc",
                .id = "2",
                .parent = "1",
                .name = "child",
                .start_ms = 5,
                .end_ms = 30,
                .code = records::SpanStatusCode::kError}),
      MakeSpan({.trace = "other", .id = "9", .name = "elsewhere"}),
      MakeSpan({.trace = "abc",
                .id = "1",
                .name = "root",
                .service = "svc",
                .start_ms = 0,
                .end_ms = 20,
                .code = records::SpanStatusCode::kOk}),
  };
  // The child (batch[0]) gets 20 events, above the default of 12; the root (batch[2]) gets 3,
  // below it.
  for (int i = 0; i < 20; ++i) batch[0].events.push_back(records::SpanEvent{"e" + std::to_string(i), AtMs(i), nullptr});
  for (int i = 0; i < 3; ++i) batch[2].events.push_back(records::SpanEvent{"r" + std::to_string(i), AtMs(i), nullptr});
  store->AddSpansForConnection("", std::move(batch));

  const auto detail = Trace(*store, "abc", 0);
  ASSERT_TRUE(detail.has_value());
  EXPECT_EQ(detail->trace_id, "abc");
  EXPECT_EQ(detail->root_span_name, "root");
  EXPECT_EQ(detail->service_name, "svc");
  EXPECT_EQ(detail->span_count, 2);
  EXPECT_DOUBLE_EQ(detail->duration_ms, 30);
  EXPECT_EQ(detail->status, "mixed");
  EXPECT_EQ(Project(detail->spans, &records::Span::span_id), (Strings{"2", "1"}));  // arrival order
  EXPECT_EQ(detail->spans[0].events.size(), 12u);
  // The cut keeps the first events, so the 12th kept one is "e11".
  EXPECT_EQ(detail->spans[0].events.back().name, "e11");
  EXPECT_EQ(detail->spans[1].events.size(), 3u);
  EXPECT_EQ(detail->genai, nullptr);

  // A positive event_limit replaces the default of 12.
  EXPECT_EQ(Trace(*store, "abc", 5)->spans[0].events.size(), 5u);
  EXPECT_FALSE(Trace(*store, "ABC", 0).has_value());  // ids compare exactly
  EXPECT_FALSE(Trace(*store, "missing", 0).has_value());
}

// Unlike the list filter, status here must equal the lower-case computed status, so "OK" misses t1
// although t1 is ok, while service and span name still compare case-insensitively and the id
// prefix is lower-cased before matching.
TEST_F(TraceSummaryQueryTest, OverviewFilters) {
  struct Case {
    const char* name;
    std::string service, span_name, status, prefix;
    Strings want;
  };
  const Case cases[] = {
      {"no conditions", "", "", "", "", {"t4", "t3", "t2", "t1"}},
      {"status is exact", "", "", "error", "", {"t3"}},
      {"status upper case matches nothing", "", "", "OK", "", {}},
      {"service of the root only", "CHECKOUT-API", "", "", "", {"t2"}},
      {"a child's service is not the trace's", "payments", "", "", "", {}},
      {"any span name", "", "CHARGE", "", "", {"t2"}},
      {"prefix is lower-cased", "", "", "", "T4", {"t4"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Project(QueryTracesFiltered(*store_, c.service, c.span_name, c.status, c.prefix, 0, 0),
                      &TraceSummary::trace_id),
              c.want)
        << c.name;
  }
  // With limit 1 only t4 stays, and its 4 spans are all previewed because the default is 5.
  const auto limited = QueryTracesFiltered(*store_, "", "", "", "", 1, 0);
  ASSERT_EQ(limited.size(), 1u);
  EXPECT_EQ(limited[0].spans.size(), 4u);  // t4 has 4 spans, under the default of 5
  EXPECT_EQ(QueryTracesFiltered(*store_, "", "", "", "", 0, 2)[0].spans.size(), 2u);
}

// 25 traces of 7 spans each, with trace t starting at t ms, exceed both defaults: the list stops
// at 20 traces and each trace shows 5 previews.
TEST(TraceOverviewDefaultsTest, TwentyTracesFivePreviews) {
  auto store = NewStore();
  std::vector<SpanFields> specs;
  for (int t = 0; t < 25; ++t) {
    for (int s = 0; s < 7; ++s) specs.push_back({.trace = "t" + std::to_string(t), .start_ms = t});
  }
  AddSpans(*store, specs);
  const auto summaries = QueryTracesFiltered(*store, "", "", "", "", 0, 0);
  ASSERT_EQ(summaries.size(), 20u);
  EXPECT_EQ(summaries[0].spans.size(), 5u);
}

// "checkout" and "Checkout" fold to one value, and the kept spelling is the one from the newest
// trace (t3). The prefix "  Ch " matches after its spaces are dropped and case is folded. Here
// "cart" comes before "Checkout", which plain byte order would reverse.
TEST(TraceSuggestionsTest, ServiceNamesKeepNewestSpelling) {
  auto store = NewStore();
  AddSpans(*store, {
                       {.trace = "t1", .name = "a", .service = "cart", .start_ms = 1},
                       {.trace = "t2", .name = "b", .service = "checkout", .start_ms = 2},
                       {.trace = "t3", .name = "c", .service = "Checkout", .start_ms = 3},
                   });
  EXPECT_EQ(QueryTraceSummaryFieldValues(*store, "serviceName", "  Ch ", {}, 0), (Strings{"Checkout"}));
  EXPECT_EQ(QueryTraceSummaryFieldValues(*store, "serviceName", "", {}, 0), (Strings{"cart", "Checkout"}));
  // The box's own condition does not narrow it; the other conditions do.
  EXPECT_EQ(QueryTraceSummaryFieldValues(*store, "serviceName", "", {.service_name = {.include = "cart"}}, 0),
            (Strings{"cart", "Checkout"}));
  // Only t1 has root span name "a", so only its service remains.
  EXPECT_EQ(QueryTraceSummaryFieldValues(*store, "serviceName", "", {.root_span_name = {.include = "a"}}, 0),
            (Strings{"cart"}));
  // A positive limit of 2 cuts the three root names to the first two.
  EXPECT_EQ(QueryTraceSummaryFieldValues(*store, "rootSpanName", "", {}, 2), (Strings{"a", "b"}));
  // Fields other than the three named ones give no suggestions at all.
  EXPECT_TRUE(QueryTraceSummaryFieldValues(*store, "status", "", {}, 0).empty());
  EXPECT_TRUE(QueryTraceSummaryFieldValues(*store, "traceId", "", {}, 0).empty());
}

// "db" appears only on a child span, so it shows up only because touchesService reads every span,
// not just roots.
TEST(TraceSuggestionsTest, TouchedServicesComeFromEverySpan) {
  auto store = NewStore();
  AddSpans(*store, {
                       {.trace = "t1", .id = "r", .name = "a", .service = "front", .start_ms = 1},
                       {.trace = "t1", .id = "c", .parent = "r", .name = "b", .service = "db", .start_ms = 2},
                       {.trace = "t2", .id = "s", .name = "c", .service = "worker", .start_ms = 3},
                   });
  EXPECT_EQ(QueryTraceSummaryFieldValues(*store, "touchesService", "", {}, 0), (Strings{"db", "front", "worker"}));
  // Its own condition does not narrow it; the root-service one does.
  EXPECT_EQ(QueryTraceSummaryFieldValues(*store, "touchesService", "", {.touches_service = {.include = "db"}}, 0),
            (Strings{"db", "front", "worker"}));
  // The root-service condition keeps t1 alone, whose spans touch "front" and "db".
  EXPECT_EQ(QueryTraceSummaryFieldValues(*store, "touchesService", "", {.service_name = {.include = "front"}}, 0),
            (Strings{"db", "front"}));
}

// 150 traces with one service each; with filter.limit 3 honoured, only svc149 to svc147 would be
// seen and the oldest trace's "svc0" would be missing.
TEST(TraceSuggestionsTest, SeesEveryTraceNotOnlyTheFilterLimit) {
  auto store = NewStore();
  std::vector<SpanFields> specs;
  for (int t = 0; t < 150; ++t) {
    specs.push_back({.trace = "t" + std::to_string(t), .service = "svc" + std::to_string(t), .start_ms = t});
  }
  AddSpans(*store, specs);
  // Of svc0 to svc149 only "svc0" starts with "svc0".
  const Strings values = QueryTraceSummaryFieldValues(*store, "serviceName", "svc0", {.limit = 3}, 0);
  EXPECT_EQ(values, (Strings{"svc0"}));
}

}  // namespace
}  // namespace kelvra::query
