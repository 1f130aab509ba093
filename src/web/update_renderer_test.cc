/*
 * Tests the renderer on a fixture store with a clock the test controls. Fixture wires a fresh
 * telemetry store and validation store into a renderer whose clock returns the fixture's now
 * field, so a test moves time by assigning it; Parse asks for an update, checks the trailing line
 * break and parses the text as JSON. The cases cover the message shape, reuse of a cached text by
 * query start time, and how non-finite numbers are sent.
 */
#include "web/update_renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/parse.h"
#include "query/test_fixtures.h"
#include "validator/result_store.h"

namespace kelvra::web {
namespace {

using query::testing::AddSpans;
using Time = UpdateRenderer::TimePoint;

// Fifty seconds past the clock's epoch, so subtracting a second below stays a valid time.
const Time kT0{std::chrono::seconds(50)};

struct Fixture {
  std::shared_ptr<store::Store> telemetry = query::testing::NewStore();
  std::shared_ptr<validator::ResultStore> validation = std::make_shared<validator::ResultStore>();
  Time now = kT0;
  // Declared after telemetry and validation so both exist when the renderer takes them; the lambda
  // reads now on each call.
  UpdateRenderer renderer{telemetry, validation, [this] { return now; }};

  json::Value Parse(std::string_view signal, Time state_at) {
    auto text = renderer.Update(signal, state_at);
    EXPECT_TRUE(text);
    EXPECT_EQ(text->back(), '\n');
    auto value = json::ParseJson(*text);
    EXPECT_TRUE(value.ok()) << *text;
    // After a parse failure is recorded, a default value is returned instead of the missing one.
    return value.ok() ? *value : json::Value();
  }
};

TEST(UpdateRendererTest, MessagesCarryTypeSignalAndTheQueryResult) {
  Fixture f;
  AddSpans(*f.telemetry, {{.trace = "t1", .id = "a", .name = "<GET> & co", .service = "shop", .end_ms = 5}});

  EXPECT_EQ(ServerMessageText("connected"), "{\"type\":\"connected\"}\n");
  // The unknown signal keeps its non-empty name but gets no data key.
  EXPECT_EQ(*f.renderer.Update("bogus", kT0), "{\"type\":\"update\",\"signal\":\"bogus\"}\n");

  auto traces = f.renderer.Update("traces", kT0);
  EXPECT_EQ(traces->rfind("{\"type\":\"update\",\"signal\":\"traces\",\"data\":[{", 0), 0u) << *traces;
  EXPECT_NE(traces->find("\\u003cGET\\u003e \\u0026 co"), std::string::npos) << "HTML characters are escaped";
  EXPECT_EQ(f.Parse("traces", kT0).Get("data")->AsArray().size(), 1u);

  EXPECT_TRUE(f.Parse("metrics", kT0).Get("data")->IsArray());
  EXPECT_TRUE(f.Parse("logs", kT0).Get("data")->IsArray());
  EXPECT_EQ(f.Parse("stats", kT0).Get("data")->Get("traceCount")->AsInt(), 1);
  json::Value validation = f.Parse("validation", kT0);
  for (const char* key : {"summary", "findings", "issues"})
    EXPECT_TRUE(validation.Get("data")->Get(key) != nullptr) << key;
}

TEST(UpdateRendererTest, ACachedResultServesEveryStateItsQueryStartedAfter) {
  Fixture f;
  auto first = f.renderer.Update("traces", kT0);
  // Equality here is of the shared pointer, so the very same cached text is returned.
  EXPECT_EQ(f.renderer.Update("traces", kT0), first);
  // An earlier state is served by the query that started at kT0.
  EXPECT_EQ(f.renderer.Update("traces", kT0 - std::chrono::seconds(1)), first);
  EXPECT_EQ(f.renderer.queries_run(), 1u);

  // A change after the cached query started needs a new one, which sees it.
  AddSpans(*f.telemetry, {{.trace = "t2", .id = "b", .name = "late", .service = "shop"}});
  f.now = kT0 + std::chrono::milliseconds(100);
  // The cached query started at kT0, before the needed state kT0+1ms, so a second query runs and
  // sees span "b"; its slot is stamped kT0+100ms.
  auto second = f.renderer.Update("traces", kT0 + std::chrono::milliseconds(1));
  EXPECT_NE(second, first);
  EXPECT_NE(second->find("late"), std::string::npos);
  EXPECT_EQ(f.renderer.queries_run(), 2u);

  // Each signal has its own entry.
  f.renderer.Update("stats", kT0);
  // The stats slot is still empty, so even a request for kT0 runs a query.
  EXPECT_EQ(f.renderer.queries_run(), 3u);
}

TEST(UpdateRendererTest, NonFiniteNumbersAreSentAsStrings) {
  Fixture f;
  json::Object attributes;
  attributes.Set("limit", -std::numeric_limits<double>::infinity());
  f.telemetry->AddMetricsForConnection(
      "", {query::testing::MakePoint({.name = "bad", .attributes = attributes, .value = std::nan("")})});
  AddSpans(*f.telemetry, {{.trace = "t1", .id = "a", .name = "root", .service = "shop", .end_ms = 5}});
  const json::Value metrics = f.Parse("metrics", kT0);
  const json::Value& group = metrics.Get("data")->AsArray().at(0);
  const json::Value& point = group.Get("dataPoints")->AsArray().at(0);
  // NaN and negative infinity have no JSON number form and arrive as strings, both as a point
  // value and inside attributes.
  EXPECT_EQ(*point.Get("value"), json::Value("NaN"));
  EXPECT_EQ(*point.Get("attributes")->Get("limit"), json::Value("-Infinity"));
  // Trace rendering still works with the odd metric in the store.
  EXPECT_EQ(f.Parse("traces", kT0).Get("data")->AsArray().size(), 1u);
}

}  // namespace
}  // namespace kelvra::web
