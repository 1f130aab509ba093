// The JSON lines of a live check, read back the way kelvra reads them: the
// sample under its kind, the advice nested with its context and signal, the
// statistics line with exactly its keys; and the session's grouping of
// resources and metric data points across requests.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "json/parse.h"
#include "otlp/encode.h"
#include "weaver/embedded_registry.h"
#include "weaver/live_check.h"

namespace kelvra::weaver {
namespace {

using json::Value;

// Tests that drive a LiveCheck over the embedded registry with hand-built spans, logs and metric
// points, then parse each newline-ended JSON line it writes. Session keeps the writer's bytes in
// memory, and Lines splits them on line breaks and parses each one. At walks a key path and yields
// a shared null for any missing key. CollectAdvice gathers the all_advice entries found under each
// live_check_result key. The builders share one resource shape whose service name can be left
// empty, and tests that call Finish read the statistics line as the last line.
records::Resource MakeResource(const std::string& service) {
  json::Object attributes;
  // An empty service leaves service.name out of the attributes while service_name is still set to
  // the empty string; LogAndResourceSamples relies on this to get missing_service_name advice on
  // the resource.
  if (!service.empty()) attributes.Set("service.name", service);
  attributes.Set("telemetry.sdk.language", "nodejs");
  records::Resource resource;
  resource.service_name = service;
  resource.attributes = json::MakeAttributes(std::move(attributes));
  return resource;
}

// Wraps literal name/value pairs into an attribute map, calling Set in list order; tests later
// index written attributes by position and expect http.method before http.route.
json::AttributeMap Attributes(std::initializer_list<std::pair<const char*, Value>> entries) {
  json::Object o;
  for (const auto& [k, v] : entries) o.Set(k, v);
  return json::MakeAttributes(std::move(o));
}

// A server span carrying one attribute the tests expect to be flagged as a deprecated violation
// (http.method) and one exception event whose exception.kind attribute is expected to draw further
// advice; callers replace attributes or clear events to get a span with less advice.
records::Span MakeSpan(const std::string& span_id, const records::Resource& resource) {
  records::Span span;
  span.trace_id = "0af7651916cd43dd8448eb211c80319c";
  span.span_id = span_id;
  span.name = "GET /users/:id";
  span.kind = records::SpanKind::kServer;
  span.resource = resource;
  span.scope = records::Scope{"@opentelemetry/instrumentation-http", "0.57.0", ""};
  span.attributes = Attributes({{"http.method", "GET"}, {"http.route", "/users/:id"}});
  span.events.push_back(records::SpanEvent{"exception", {}, Attributes({{"exception.kind", "Error"}})});
  return span;
}

// Every point is a histogram under the same scope, so points that share a name and resource are
// expected to merge into a single metric sample with a data_points array.
records::MetricDataPoint MakePoint(const std::string& name, const std::string& unit, json::AttributeMap attributes,
                                   const records::Resource& resource) {
  records::MetricDataPoint point;
  point.name = name;
  point.unit = unit;
  point.type = "histogram";
  point.resource = resource;
  point.scope = records::Scope{"meter", "", ""};
  point.attributes = std::move(attributes);
  return point;
}

// A session whose output is kept in memory, read back line by line.
struct Session {
  std::string output;
  // The writer appends to output and reports success on each call, so the check never sees a
  // failed write here; capturing this ties it to this Session's own output string.
  LiveCheck check{EmbeddedRegistry(), [this](std::string_view bytes) {
                    output.append(bytes);
                    return true;
                  }};

  // A trailing fragment without a break fails the test and is dropped, and a line that does not
  // parse is reported and skipped, so the result can hold fewer values than lines written.
  std::vector<Value> Lines() {
    std::vector<Value> lines;
    size_t start = 0;
    while (start < output.size()) {
      const size_t end = output.find('\n', start);
      EXPECT_NE(end, std::string::npos) << "a line without its line break";
      if (end == std::string::npos) break;
      auto parsed = json::ParseJson(std::string_view(output).substr(start, end - start));
      EXPECT_TRUE(parsed.ok()) << parsed.status().message();
      if (parsed.ok()) lines.push_back(std::move(*parsed));
      start = end + 1;
    }
    return lines;
  }
};

// A missing key at any step returns a reference to one static null Value, so a wrong path makes
// the EXPECT_EQ comparisons fail instead of dereferencing a null pointer.
const Value& At(const Value& v, std::initializer_list<const char*> path) {
  static const Value kNull;
  const Value* cur = &v;
  for (const char* key : path) {
    cur = cur->Get(key);
    if (!cur) return kNull;
  }
  return *cur;
}

// Every advice object below `v`, the way kelvra walks a sample.
void CollectAdvice(const Value& v, std::vector<const Value*>& out) {
  // Walks depth-first in iteration order, so advice comes back in the order the sample lays it
  // out, for example span attributes before event attributes.
  if (v.IsArray()) {
    for (const Value& e : v.AsArray()) CollectAdvice(e, out);
  } else if (v.IsObject()) {
    for (const auto& [key, value] : v.AsObject()) {
      if (key == "live_check_result") {
        // The stored pointers refer into the parsed lines, so an advice vector is only valid while
        // the lines it came from stay alive.
        for (const Value& a : At(value, {"all_advice"}).AsArray()) out.push_back(&a);
      } else {
        CollectAdvice(value, out);
      }
    }
  }
}

// One span on a resource not yet seen in the session yields two lines, with the resource sample
// written first.
TEST(SampleLinesTest, SpanCarriesItsIdsNamesAndNestedAdvice) {
  Session s;
  s.check.CheckSpans({MakeSpan("b7ad6b7169203331", MakeResource("shop"))});
  std::vector<Value> lines = s.Lines();
  ASSERT_EQ(lines.size(), 2u);  // the resource, then the span

  const Value& span = At(lines[1], {"span"});
  ASSERT_TRUE(span.IsObject()) << s.output;
  EXPECT_EQ(At(span, {"trace_id"}), Value("0af7651916cd43dd8448eb211c80319c"));
  EXPECT_EQ(At(span, {"span_id"}), Value("b7ad6b7169203331"));
  EXPECT_EQ(At(span, {"name"}), Value("GET /users/:id"));
  EXPECT_EQ(At(span, {"kind"}), Value("SERVER"));
  EXPECT_EQ(At(span, {"resource", "service_name"}), Value("shop"));
  EXPECT_EQ(At(span, {"scope", "name"}), Value("@opentelemetry/instrumentation-http"));
  EXPECT_EQ(span.Get("parent_span_id"), nullptr);  // empty, left out

  std::vector<const Value*> advice;
  CollectAdvice(span, advice);
  // Walk order gives http.method on the span first, then exception.kind on its event.
  ASSERT_EQ(advice.size(), 2u) << s.output;
  const Value& deprecated = *advice[0];
  EXPECT_EQ(At(deprecated, {"id"}), Value("deprecated_attribute"));
  EXPECT_EQ(At(deprecated, {"level"}), Value("violation"));
  EXPECT_EQ(At(deprecated, {"context", "attribute_name"}), Value("http.method"));
  EXPECT_EQ(At(deprecated, {"context", "attribute_value"}), Value("GET"));
  EXPECT_EQ(At(deprecated, {"signal_type"}), Value("span"));
  EXPECT_EQ(At(deprecated, {"signal_name"}), Value("GET /users/:id"));
  // Advice on an event attribute names the event.
  const Value& on_event = *advice[1];
  EXPECT_EQ(At(on_event, {"context", "attribute_name"}), Value("exception.kind"));
  EXPECT_EQ(At(on_event, {"signal_type"}), Value("span_event"));
  EXPECT_EQ(At(on_event, {"signal_name"}), Value("exception"));
  // The chained Get calls assume the first attribute has a result; a missing result would
  // dereference null rather than fail cleanly.
  EXPECT_EQ(At(span, {"attributes"}).AsArray()[0].Get("live_check_result")->Get("highest_advice_level")->AsString(),
            "violation");
  // A clean attribute is listed without a result.
  EXPECT_EQ(At(span, {"attributes"}).AsArray()[1].Get("live_check_result"), nullptr);
}

// The log's resource has no service.name, so the resource line carries missing_service_name advice
// and telemetry.sdk.language becomes its first listed attribute.
TEST(SampleLinesTest, LogAndResourceSamples) {
  Session s;
  records::LogRecord log;
  log.trace_id = "0af7651916cd43dd8448eb211c80319c";
  log.span_id = "b7ad6b7169203331";
  log.severity_number = 9;
  log.severity_text = "INFO";
  log.body = "order placed";
  log.resource = MakeResource("");
  log.scope = records::Scope{"orders", "", ""};
  log.attributes = Attributes({{"http.status_code", 200}});
  s.check.CheckLogs({log});
  std::vector<Value> lines = s.Lines();
  ASSERT_EQ(lines.size(), 2u) << s.output;

  const Value& resource = At(lines[0], {"resource"});
  ASSERT_TRUE(resource.IsObject()) << s.output;
  std::vector<const Value*> advice;
  CollectAdvice(resource, advice);
  ASSERT_EQ(advice.size(), 1u);
  EXPECT_EQ(At(*advice[0], {"id"}), Value("missing_service_name"));
  EXPECT_EQ(At(*advice[0], {"signal_type"}), Value("resource"));
  EXPECT_EQ(At(*advice[0], {"context", "attribute_name"}), Value("service.name"));
  EXPECT_EQ(At(resource, {"resource_attributes"}).AsArray()[0].Get("name")->AsString(), "telemetry.sdk.language");

  const Value& sample = At(lines[1], {"log"});
  EXPECT_EQ(At(sample, {"body"}), Value("order placed"));
  EXPECT_EQ(At(sample, {"trace_id"}), Value("0af7651916cd43dd8448eb211c80319c"));
  EXPECT_EQ(At(sample, {"severity_number"}), Value(9));
  EXPECT_EQ(At(sample, {"scope", "name"}), Value("orders"));
  advice.clear();
  CollectAdvice(sample, advice);
  ASSERT_EQ(advice.size(), 1u);
  EXPECT_EQ(At(*advice[0], {"signal_type"}), Value("log"));
  // Log advice names its signal_type but has no signal_name key, whereas span advice takes the
  // span or event name.
  EXPECT_EQ(advice[0]->Get("signal_name"), nullptr);
}

// Two spans on one resource: the first keeps the deprecated attribute and the event, while the
// second has only http.route and no events; Finish is called twice, and the test expects the
// resource, two spans and a single statistics line.
TEST(SampleLinesTest, StatisticsLineHasExactlyItsKeys) {
  Session s;
  const records::Resource resource = MakeResource("shop");
  records::Span clean = MakeSpan("00000000000000a1", resource);
  clean.attributes = Attributes({{"http.route", "/"}});
  clean.events.clear();
  s.check.CheckSpans({MakeSpan("00000000000000a2", resource), clean});
  s.check.Finish();
  s.check.Finish();  // once only
  std::vector<Value> lines = s.Lines();
  ASSERT_EQ(lines.size(), 4u) << s.output;
  const Value& stats = lines.back();
  std::set<std::string> keys;
  for (const auto& [key, value] : stats.AsObject()) keys.insert(key);
  EXPECT_EQ(keys, (std::set<std::string>{"total_entities", "total_advisories", "no_advice_count", "advice_level_counts",
                                         "highest_advice_level_counts", "total_entities_by_type"}));
  // Worked counts: 3 entities (one resource plus two spans); 2 advisories (the http.method
  // violation and the exception.kind improvement, both on the first span); a no_advice_count of 2
  // for the resource and the clean span; and violation as highest level once, for the first span.
  EXPECT_EQ(At(stats, {"total_entities"}), Value(3));  // resource and two spans
  EXPECT_EQ(At(stats, {"total_advisories"}), Value(2));
  EXPECT_EQ(At(stats, {"no_advice_count"}), Value(2));
  EXPECT_EQ(At(stats, {"advice_level_counts", "violation"}), Value(1));
  EXPECT_EQ(At(stats, {"advice_level_counts", "improvement"}), Value(1));  // exception.kind
  EXPECT_EQ(At(stats, {"advice_level_counts", "information"}), Value(0));
  EXPECT_EQ(At(stats, {"highest_advice_level_counts", "violation"}), Value(1));
  EXPECT_EQ(At(stats, {"total_entities_by_type", "span"}), Value(2));
  EXPECT_EQ(At(stats, {"total_entities_by_type", "resource"}), Value(1));
  // The in-memory statistics must agree with the line written by Finish.
  EXPECT_EQ(s.check.stats().total_entities, 3u);
}

// The shop resource is shared by two spans and a log across three calls and is expected once;
// billing adds the second resource line.
TEST(SampleLinesTest, ResourcesAreReportedOncePerSession) {
  Session s;
  const records::Resource shop = MakeResource("shop");
  s.check.CheckSpans({MakeSpan("00000000000000a1", shop), MakeSpan("00000000000000a2", shop)});
  s.check.CheckLogs({records::LogRecord{.body = "x", .resource = shop}});
  s.check.CheckSpans({MakeSpan("00000000000000a3", MakeResource("billing"))});
  int resources = 0;
  // The bool from the comparison adds 1 for each line that has a resource key.
  for (const Value& line : s.Lines()) resources += line.Get("resource") != nullptr;
  EXPECT_EQ(resources, 2);
}

// Five points over two calls are expected to become two metric samples after Finish, with the
// duration metric first.
TEST(SampleLinesTest, MetricPointsGroupIntoOneSamplePerMetric) {
  Session s;
  const records::Resource shop = MakeResource("shop");
  // Two requests, as a snapshot split into bounded calls would send them.
  s.check.CheckMetrics({
      MakePoint("http.server.request.duration", "ms", Attributes({{"http.request.method", "GET"}}), shop),
      MakePoint("http.server.request.duration", "ms", Attributes({{"http.request.method", "POST"}}), shop),
  });
  s.check.CheckMetrics({
      MakePoint("http.server.request.duration", "ms", Attributes({{"http.method", "GET"}}), shop),
      MakePoint("http.server.request.duration", "ms", Attributes({{"http.method", "GET"}}), shop),
      MakePoint("orders.placed", "", Attributes({}), shop),
  });
  // The metric samples are read only after Finish, once points from both calls have been grouped.
  s.check.Finish();
  std::vector<Value> lines = s.Lines();
  std::vector<const Value*> metrics;
  for (const Value& line : lines) {
    if (const Value* m = line.Get("metric")) metrics.push_back(m);
  }
  ASSERT_EQ(metrics.size(), 2u) << s.output;
  const Value& duration = *metrics[0];
  EXPECT_EQ(At(duration, {"name"}), Value("http.server.request.duration"));
  EXPECT_EQ(At(duration, {"instrument"}), Value("histogram"));
  EXPECT_EQ(At(duration, {"unit"}), Value("ms"));
  EXPECT_EQ(At(duration, {"resource", "service_name"}), Value("shop"));
  EXPECT_EQ(At(duration, {"scope", "name"}), Value("meter"));
  // GET and POST tell the same (nothing), the deprecated name once.
  EXPECT_EQ(At(duration, {"data_points"}).AsArray().size(), 2u);
  std::vector<const Value*> advice;
  CollectAdvice(duration, advice);
  // The expected ids are unit_mismatch for the duration metric's ms unit and deprecated_attribute
  // for http.method, the latter reported once although two GET points carry it.
  ASSERT_EQ(advice.size(), 2u) << s.output;
  std::set<std::string> ids;
  for (const Value* a : advice) {
    ids.insert(At(*a, {"id"}).AsString());
    EXPECT_EQ(At(*a, {"signal_type"}), Value("metric"));
    EXPECT_EQ(At(*a, {"signal_name"}), Value("http.server.request.duration"));
  }
  EXPECT_EQ(ids, (std::set<std::string>{"unit_mismatch", "deprecated_attribute"}));
  // Two metric entities: the duration metric and orders.placed.
  EXPECT_EQ(At(lines.back(), {"total_entities_by_type", "metric"}), Value(2));
}

// 3000 attributes of 2000 bytes each, about 6 MB, push the span past kLineBudgetBytes; the line is
// expected to be cut to the budget plus 64 KiB of slack, with the dropped counts reported.
TEST(SampleLinesTest, HugeRecordsStayWithinTheLineBudget) {
  Session s;
  json::Object many;
  for (int i = 0; i < 3000; ++i) many.Set("custom.attribute_" + std::to_string(i), std::string(2000, 'x'));
  records::Span span = MakeSpan("00000000000000a1", MakeResource("shop"));
  span.attributes = json::MakeAttributes(std::move(many));
  s.check.CheckSpans({span});
  std::vector<Value> lines = s.Lines();
  ASSERT_EQ(lines.size(), 2u);
  // The span line is the last one written, so its length runs from its opening {"span" to the end
  // of output, including its line break.
  const size_t span_line = s.output.size() - s.output.find("{\"span\"");
  EXPECT_LT(span_line, kLineBudgetBytes + (64u << 10));
  const Value& sample = At(lines[1], {"span"});
  const size_t listed = At(sample, {"attributes"}).AsArray().size();
  EXPECT_GT(listed, 0u);
  // Listed plus omitted must equal 3000; for example, 500 listed gives 2500 omitted.
  EXPECT_EQ(At(sample, {"attributes_omitted"}), Value(static_cast<int64_t>(3000 - listed)));
  // Values are quoted cut to 1 KiB.
  EXPECT_EQ(At(sample, {"attributes"}).AsArray()[0].Get("value")->AsString().size(), 1024u);
  // The single exception event is expected to be counted as omitted.
  EXPECT_EQ(At(sample, {"events_omitted"}), Value(1));
  // The statistics count the advice that was written.
  EXPECT_EQ(s.check.stats().total_advisories, listed);
}

// A 5000-byte span name and a 5007-byte attribute name are expected cut to 1024 bytes everywhere
// they appear: the sample's name, the attribute entry, and the advice context and signal_name.
TEST(SampleLinesTest, LongNamesAreQuotedCut) {
  Session s;
  records::Span span = MakeSpan("00000000000000a1", MakeResource("shop"));
  span.name = std::string(5000, 's');
  span.events.clear();
  const std::string long_name = "custom." + std::string(5000, 'n');
  span.attributes = Attributes({{long_name.c_str(), "x"}});
  s.check.CheckSpans({span, span});  // the second from the writer's memory, if any
  std::vector<Value> lines = s.Lines();
  // One resource line, then two span lines that are checked alike.
  ASSERT_EQ(lines.size(), 3u);
  for (size_t i = 1; i < 3; ++i) {
    const Value& sample = At(lines[i], {"span"});
    EXPECT_EQ(At(sample, {"name"}).AsString().size(), 1024u);
    const Value& attribute = At(sample, {"attributes"}).AsArray()[0];
    EXPECT_EQ(attribute.Get("name")->AsString().size(), 1024u);
    std::vector<const Value*> advice;
    CollectAdvice(sample, advice);
    ASSERT_EQ(advice.size(), 1u);
    EXPECT_EQ(At(*advice[0], {"context", "attribute_name"}).AsString().size(), 1024u);
    EXPECT_EQ(At(*advice[0], {"signal_name"}).AsString().size(), 1024u);
  }
}

// A trace request encoded with the project's codec is accepted and writes output, an undecodable
// body returns an error without writing, and after Finish, Consume refuses with a fixed message.
TEST(LiveCheckTest, ConsumeDecodesWithTheProjectCodecAndRefusesGarbage) {
  Session s;
  const std::string request = otlp::EncodeTracesProto({MakeSpan("00000000000000a1", MakeResource("shop"))});
  EXPECT_TRUE(s.check.Consume(LiveCheck::Signal::kTraces, request).ok());
  const size_t written = s.output.size();
  EXPECT_GT(written, 0u);
  Status garbage = s.check.Consume(LiveCheck::Signal::kTraces, "\x0a\xff\xff\xff\xff\x0f");
  EXPECT_FALSE(garbage.ok());
  // A failed decode must not leave a partial line in the output.
  EXPECT_EQ(s.output.size(), written);
  s.check.Finish();
  Status late = s.check.Consume(LiveCheck::Signal::kTraces, request);
  EXPECT_EQ(late.message(), "the live check has finished");
}

}  // namespace
}  // namespace kelvra::weaver
