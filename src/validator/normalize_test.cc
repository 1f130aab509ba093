/*
 * Tests for reading the checker's output lines, one table of cases per behaviour: whole lines
 * through NormalizeLine (nothing, errors, statistics, entities), the fields SignalRefFromEntity
 * takes from each sample type, service-name and log-body lookups, advice collection and
 * MergeSignal, and every EntityKey form. The helpers turn JSON text into values and objects, and
 * turn a SignalRef or a finding's context back into JSON text, so most expectations are single
 * strings that cover all fields at once. Each loop streams the case name or input into its failure
 * message. Every line is read at the one instant kReadAt, so time checks are plain equality.
 */
#include "validator/normalize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "json/parse.h"
#include "json/writer.h"
#include "validator/test_fakes.h"
#include "validator/types_json.h"

namespace kelvra::validator {
namespace {

using testing::At;

// The one read time for every line; the tests only check that entities and findings carry it
// unchanged.
const Timestamp kReadAt = At(42);

// One complete piece of advice, for samples that only need to yield an entity.
constexpr const char* kAdvice = R"({"id":"rule","level":"violation","message":"fix it"})";

// Gives a member, not an object: the caller splices it between a sample's braces and adds commas
// itself. WithAdvice(kAdvice) yields "live_check_result":{"all_advice":[{...}]}, the shape in
// which advice yields findings.
std::string WithAdvice(std::string advice_list) {
  return R"("live_check_result":{"all_advice":[)" + advice_list + "]}";
}

// As the expected strings below show, empty fields are left out and keys come in the order type,
// serviceName, traceId, spanId, spanName, metricName, scopeName, logBody, so two equal signals
// give equal text.
std::string SignalJson(const SignalRef& signal) {
  std::string out;
  json::Writer w(out);
  WriteSignalRef(w, signal);
  return out;
}

// Keys in byte order, as the context is written.
std::string ContextJson(const Finding& f) { return json::ToJson(json::Value(f.context)); }

// A parse failure is recorded as a non-fatal test failure, and a default Value is returned so the
// case still runs and reports its own mismatch.
json::Value Parse(std::string_view text) {
  StatusOr<json::Value> v = json::ParseJson(text);
  EXPECT_TRUE(v.ok()) << v.status().message() << " in " << text;
  return v.ok() ? *v : json::Value();
}

// Any non-object text gives an empty object, which the callers rely on to stand for a sample with
// no keys.
json::Object ParseObject(std::string_view text) {
  json::Value v = Parse(text);
  return v.IsObject() ? v.AsObject() : json::Object();
}

// An error is reported and turned into the empty alternative, so a caller's later check on the
// kind of result fails as well.
NormalizedLine Normalize(std::string_view line) {
  StatusOr<NormalizedLine> r = NormalizeLine(line, kReadAt);
  EXPECT_TRUE(r.ok()) << r.status().message() << " in " << line;
  return r.ok() ? *r : NormalizedLine{};
}

// The entity of a line that must give one (an empty entity otherwise).
Entity NormalizeEntity(std::string_view line) {
  NormalizedLine r = Normalize(line);
  EXPECT_TRUE(std::holds_alternative<Entity>(r)) << line;
  // Returning an empty entity instead of throwing keeps the test alive; its size checks then fail
  // with their own messages.
  return std::holds_alternative<Entity>(r) ? std::get<Entity>(r) : Entity{};
}

// Lines that are not JSON objects, or objects with no complete advice under a known sample kind,
// must all give the empty alternative and no error.
TEST(NormalizeLineTest, LinesWithoutFindingsGiveNothing) {
  const std::string advice = WithAdvice(kAdvice);
  struct Case {
    const char* name;
    std::string line;
  };
  // Text that does not start with "{" after white space is never decoded, even when it holds
  // braces later. Advice counts only as an array under "all_advice" inside an object
  // "live_check_result"; a list-valued live_check_result is not walked.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"blanks", " \t \r"},
      {"progress text", "Weaver Registry Live Check"},
      {"progress text with braces", "checked {3} samples"},
      {"a list, not an object", "[{\"span\":{" + advice + "}}]"},
      {"empty object", "{}"},
      {"empty object among blanks", "  { }  "},
      {"sample without advice", R"({"span":{"name":"GET /","trace_id":"t1"}})"},
      {"empty advice list", R"({"span":{"live_check_result":{"all_advice":[]}}})"},
      {"only advice lacks an id", R"({"span":{)" + WithAdvice(R"({"level":"violation","message":"m"})") + "}}"},
      {"only advice has an empty message",
       R"({"span":{)" + WithAdvice(R"({"id":"r","level":"violation","message":""})") + "}}"},
      {"advice list is an object", R"({"span":{"live_check_result":{"all_advice":)" + std::string(kAdvice) + "}}}"},
      {"advice result is a list, never walked", R"({"span":{"live_check_result":[{)" + advice + "}]}}"},
      {"unknown sample kind", R"({"profile":{)" + advice + "}}"},
      {"sample key holding text", R"({"span":"GET /"})"},
      // "span" is looked at before "log", whatever the order in the line; a
      // sample without advice ends the search.
      {"first sample kind without advice hides the next", R"({"log":{)" + advice + R"(},"span":{"name":"x"}})"},
  };
  // ASSERT here: an unexpected error ends the test instead of reading the value of a failed
  // StatusOr.
  for (const Case& c : cases) {
    StatusOr<NormalizedLine> r = NormalizeLine(c.line, kReadAt);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.status().message();
    EXPECT_TRUE(std::holds_alternative<std::monostate>(*r)) << c.name;
  }
}

// Each line starts with "{" after white space and fails to decode, so each must be an error whose
// message carries the "invalid JSON: " prefix.
TEST(NormalizeLineTest, UndecodableLinesAreErrors) {
  // 200 levels of nesting is well past kMaxOutputLineDepth (64), so the parser refuses the line
  // before the recursive advice walk could see it.
  const std::string too_deep = std::string(200, '[');
  const std::vector<std::string> lines = {
      R"({"span":)",
      R"({"a":1} trailing)",
      R"({'a':1})",
      "  {\"a\":\"unterminated}",
      R"({"x":)" + too_deep + std::string(200, ']') + "}",
  };
  for (const std::string& line : lines) {
    StatusOr<NormalizedLine> r = NormalizeLine(line, kReadAt);
    ASSERT_FALSE(r.ok()) << line;
    EXPECT_TRUE(r.status().message().starts_with("invalid JSON: ")) << r.status().message();
  }
}

// A line with "total_entities" or "advice_level_counts" yields statistics; count maps compare in
// key order, so the wanted maps are listed sorted.
TEST(NormalizeLineTest, Statistics) {
  struct Case {
    const char* name;
    std::string line;
    WeaverStats want;
  };
  // The odd-values case fixes the conversions: text and booleans count as 0, fractions drop toward
  // zero (7.9 gives 7, -2.5 gives -2, 2.99 gives 2), and non-object count maps come out empty.
  const std::vector<Case> cases = {
      {"every key",
       R"({"total_entities":12,"total_advisories":30,"no_advice_count":4,)"
       R"("advice_level_counts":{"violation":10,"improvement":15,"information":5},)"
       R"("highest_advice_level_counts":{"violation":6,"improvement":2},)"
       R"("total_entities_by_type":{"span":8,"metric":3,"resource":1}})",
       {.advice_level_counts = {{"improvement", 15}, {"information", 5}, {"violation", 10}},
        .highest_advice_level_counts = {{"improvement", 2}, {"violation", 6}},
        .no_advice_count = 4,
        .total_advisories = 30,
        .total_entities = 12,
        .total_entities_by_type = {{"metric", 3}, {"resource", 1}, {"span", 8}}}},
      {"level counts without total_entities",
       R"({"advice_level_counts":{"violation":1}})",
       {.advice_level_counts = {{"violation", 1}}}},
      {"total_entities alone", R"({"total_entities":3})", {.total_entities = 3}},
      {"other kinds of values",
       R"({"total_entities":"12","total_advisories":7.9,"no_advice_count":-2.5,"advice_level_counts":[1],)"
       R"("highest_advice_level_counts":null,"total_entities_by_type":{"span":"3","log":2.99,"metric":true}})",
       {.no_advice_count = -2,
        .total_advisories = 7,
        .total_entities_by_type = {{"log", 2}, {"metric", 0}, {"span", 0}}}},
      {"numbers past the 64-bit range saturate",
       R"({"total_entities":1e300,"total_advisories":-1e300})",
       {.total_advisories = INT64_MIN, .total_entities = INT64_MAX}},
      {"statistics win over a sample in the same line",
       R"({"total_entities":1,"span":{)" + WithAdvice(kAdvice) + "}}",
       {.total_entities = 1}},
  };
  // Compared field by field so a mismatch names the field that differs, not just the whole struct.
  for (const Case& c : cases) {
    NormalizedLine r = Normalize(c.line);
    ASSERT_TRUE(std::holds_alternative<WeaverStats>(r)) << c.name;
    const WeaverStats& got = std::get<WeaverStats>(r);
    EXPECT_EQ(got.total_entities, c.want.total_entities) << c.name;
    EXPECT_EQ(got.total_advisories, c.want.total_advisories) << c.name;
    EXPECT_EQ(got.no_advice_count, c.want.no_advice_count) << c.name;
    EXPECT_EQ(got.advice_level_counts, c.want.advice_level_counts) << c.name;
    EXPECT_EQ(got.highest_advice_level_counts, c.want.highest_advice_level_counts) << c.name;
    EXPECT_EQ(got.total_entities_by_type, c.want.total_entities_by_type) << c.name;
  }
}

// A span keeps every field and copies "name" into both span and metric name; metric, log and
// resource samples clear the fields that are not theirs.
TEST(NormalizeSignalTest, FieldsOfEachSampleType) {
  struct Case {
    const char* name;
    const char* type;
    const char* sample;
    const char* want;
  };
  // Id lookup order shown by the cases: "trace_id" then "traceId"; "span_id", then "spanId", then
  // "id", with an empty text counting as absent. Number ids become their digits, and a scope that
  // is not an object gives way to "scope_name".
  const std::vector<Case> cases = {
      {"span in snake_case", "span",
       R"({"trace_id":"t1","span_id":"s1","name":"GET /users","scope":{"name":"http"},)"
       R"("resource":{"service_name":"shop"},"body":"kept"})",
       R"({"type":"span","serviceName":"shop","traceId":"t1","spanId":"s1","spanName":"GET /users",)"
       R"("metricName":"GET /users","scopeName":"http","logBody":"kept"})"},
      {"span in camelCase", "span",
       R"({"traceId":"t2","spanId":"s2","name":"db.query","scope_name":"pg",)"
       R"("resource":{"attributes":[{"key":"service.name","value":{"stringValue":"orders"}}]}})",
       R"({"type":"span","serviceName":"orders","traceId":"t2","spanId":"s2","spanName":"db.query",)"
       R"("metricName":"db.query","scopeName":"pg"})"},
      {"span id under id", "span", R"({"trace_id":"t3","id":"s3"})", R"({"type":"span","traceId":"t3","spanId":"s3"})"},
      {"empty snake_case ids fall back to camelCase, not to id", "span",
       R"({"trace_id":"","traceId":"t4","span_id":"","id":"other","spanId":"s4"})",
       R"({"type":"span","traceId":"t4","spanId":"s4"})"},
      {"ids that are numbers", "span", R"({"trace_id":7,"span_id":8})",
       R"({"type":"span","traceId":"7","spanId":"8"})"},
      {"scope without a name falls back to scope_name", "span", R"({"scope":{"name":""},"scope_name":"lib"})",
       R"({"type":"span","scopeName":"lib"})"},
      {"scope that is text is no scope object", "span", R"({"scope":"x","scope_name":"lib"})",
       R"({"type":"span","scopeName":"lib"})"},
      {"metric keeps ids, drops span name and body", "metric",
       R"({"name":"http.server.request.duration","trace_id":"t","span_id":"s","body":"b",)"
       R"("scope":{"name":"m"},"resource":{"service_name":"shop"}})",
       R"({"type":"metric","serviceName":"shop","traceId":"t","spanId":"s",)"
       R"("metricName":"http.server.request.duration","scopeName":"m"})"},
      {"log drops span and metric name", "log",
       R"({"body":{"stringValue":"user logged in"},"trace_id":"t","span_id":"s","name":"n",)"
       R"("resource_attributes":{"service.name":"auth"}})",
       R"({"type":"log","serviceName":"auth","traceId":"t","spanId":"s","logBody":"user logged in"})"},
      {"resource keeps only service and scope", "resource",
       R"({"trace_id":"t","span_id":"s","name":"n","body":"b","scope":{"name":"sc"},)"
       R"("resource":{"service_name":"shop"}})",
       R"({"type":"resource","serviceName":"shop","scopeName":"sc"})"},
      {"resource named by its own attributes", "resource",
       R"({"attributes":[{"name":"host.name","value":"h"},{"name":"service.name","value":"billing"}]})",
       R"({"type":"resource","serviceName":"billing"})"},
      {"other samples are not named by their own attributes", "span",
       R"({"attributes":[{"name":"service.name","value":"billing"}]})", R"({"type":"span"})"},
  };
  // Serializing the result lets one expected string check every field, including that cleared ones
  // are absent.
  for (const Case& c : cases) {
    EXPECT_EQ(SignalJson(SignalRefFromEntity(c.type, ParseObject(c.sample))), c.want) << c.name;
  }
}

// Every case reads a span sample and checks only the service name, found through the resource
// first and "resource_attributes" after it.
TEST(NormalizeSignalTest, ServiceNameLookups) {
  struct Case {
    const char* name;
    const char* sample;
    const char* want;
  };
  // Order shown: resource "service_name", then the resource's attributes as a list or an object
  // (also nested under "attributes"), then "resource_attributes". In a list "name" beats "key"
  // even when empty; string values beat integer ones, and list values give nothing.
  const std::vector<Case> cases = {
      {"resource service_name", R"({"resource":{"service_name":"shop","attributes":{"service.name":"x"}}})", "shop"},
      {"key and stringValue in an attribute list",
       R"({"resource":{"attributes":[{"key":"host.name","value":{"stringValue":"h"}},)"
       R"({"key":"service.name","value":{"stringValue":"orders"}}]}})",
       "orders"},
      {"name and string_value in an attribute list",
       R"({"resource":{"attributes":[{"name":"service.name","value":{"string_value":"orders"}}]}})", "orders"},
      {"name wins over key", R"({"resource":{"attributes":[{"name":"service.name","key":"x","value":"a"}]}})", "a"},
      {"an empty name is not replaced by the key",
       R"({"resource":{"attributes":[{"name":"","key":"service.name","value":"a"}]}})", ""},
      {"attribute object holding string_value",
       R"({"resource":{"attributes":{"service.name":{"string_value":"orders"}}}})", "orders"},
      {"service_name attribute", R"({"resource":{"attributes":{"service_name":"orders"}}})", "orders"},
      {"empty service.name gives way to service_name",
       R"({"resource":{"attributes":{"service.name":"","service_name":"orders"}}})", "orders"},
      {"attributes nested under attributes",
       R"({"resource":{"attributes":{"attributes":[{"key":"service.name","value":"deep"}]}}})", "deep"},
      {"integer value in OTLP JSON form",
       R"({"resource":{"attributes":[{"key":"service.name","value":{"intValue":"7"}}]}})", "7"},
      {"string_value is taken before intValue whatever the order",
       R"({"resource":{"attributes":{"service.name":{"intValue":1,"string_value":"s"}}}})", "s"},
      {"list value gives no name", R"({"resource":{"attributes":{"service.name":{"arrayValue":{"values":[]}}}}})", ""},
      {"resource_attributes when the resource has none",
       R"({"resource":{"service_name":""},"resource_attributes":[{"key":"service.name","value":"ra"}]})", "ra"},
      {"resource that is text", R"({"resource":"shop","resource_attributes":{"service.name":"ra"}})", "ra"},
      {"no resource at all", R"({"name":"x"})", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SignalRefFromEntity("span", ParseObject(c.sample)).service_name, c.want) << c.name;
  }
}

// A log body is text as is, a scalar written as text, or an OTLP value wrapper unwrapped; anything
// else reads as empty.
TEST(NormalizeSignalTest, LogBodyText) {
  struct Case {
    const char* body;  // JSON text of "body"; nullptr leaves it out
    const char* want;
  };
  // Doubles come out in shortest form, so 3.0 gives "3" and -1e21 gives "-1e+21". A wrapper with a
  // string value gives the string even beside an integer, and keyed lists, plain objects, null and
  // arrays give empty text.
  const std::vector<Case> cases = {
      {R"("plain")", "plain"},
      {R"({"stringValue":"hi"})", "hi"},
      {R"({"string_value":"hi"})", "hi"},
      {R"({"intValue":42})", "42"},
      {R"({"int_value":"42"})", "42"},
      {R"({"doubleValue":2.5})", "2.5"},
      {R"({"double_value":0.1})", "0.1"},
      {R"({"doubleValue":3.0})", "3"},
      {R"({"doubleValue":-1e21})", "-1e+21"},
      {R"({"doubleValue":1e-7})", "1e-7"},
      {R"({"boolValue":false})", "false"},
      {R"({"bool_value":true})", "true"},
      {R"({"intValue":1,"stringValue":"s"})", "s"},
      {R"({"bytesValue":"aGk="})", "aGk="},
      {R"({"kvlistValue":{"values":[]}})", ""},
      {R"({"a":"x","b":"y"})", ""},
      {"7", "7"},
      {"2.5", "2.5"},
      {"true", "true"},
      {"null", ""},
      {R"(["a"])", ""},
      {nullptr, ""},
  };
  for (const Case& c : cases) {
    // A null body pointer gives the sample {}, checking that a missing body reads as empty.
    const std::string sample = c.body ? std::string(R"({"body":)") + c.body + "}" : "{}";
    EXPECT_EQ(SignalRefFromEntity("log", ParseObject(sample)).log_body, c.want) << sample;
  }
}

// The advice has no signal fields, so the finding's signal equals the entity's; the key is built
// from the trace and span ids, and the level "Violation" is stored lower-cased.
TEST(NormalizeAdviceTest, FindingOfOneAdvice) {
  const Entity e = NormalizeEntity(
      R"({"span":{"trace_id":"t1","span_id":"s1","name":"GET /","resource":{"service_name":"shop"},)" +
      WithAdvice(R"({"id":"deprecated","level":"Violation","message":"use http.request.method",)"
                 R"("context":{"attribute_name":"http.method","attribute_value":{"stringValue":"GET"}}})") +
      "}}");
  EXPECT_EQ(e.key, "span:t1:s1");
  EXPECT_EQ(e.highest_severity, "violation");
  EXPECT_EQ(e.updated_at, kReadAt);
  ASSERT_EQ(e.findings.size(), 1u);
  const Finding& f = e.findings[0];
  EXPECT_EQ(f.entity_key, "span:t1:s1");
  EXPECT_EQ(f.source, "weaver");
  EXPECT_EQ(f.rule_id, "deprecated");
  EXPECT_EQ(f.severity, "violation");
  EXPECT_EQ(f.message, "use http.request.method");
  // The wrapped attribute value {"stringValue":"GET"} comes back as the bare text "GET" in the
  // context.
  EXPECT_EQ(ContextJson(f), R"({"attribute_name":"http.method","attribute_value":"GET"})");
  EXPECT_EQ(SignalJson(f.signal), SignalJson(e.signal));
  EXPECT_EQ(f.updated_at, kReadAt);
}

// Wrappers of text, integer, double and boolean unwrap to plain JSON values; an arrayValue wrapper
// loses only its outer key, while plain objects, arrays and null are kept as they are.
TEST(NormalizeAdviceTest, ContextValuesAreUnwrapped) {
  const Entity e = NormalizeEntity(
      R"({"metric":{"name":"m",)" +
      WithAdvice(R"({"id":"r","level":"information","message":"m","context":{)"
                 R"("text":{"stringValue":"GET"},"count":{"int_value":3},"ratio":{"doubleValue":0.5},)"
                 R"("flag":{"bool_value":true},"list":{"arrayValue":{"values":[{"stringValue":"a"}]}},)"
                 R"("pair":{"a":1,"b":2},"mixed":{"intValue":1,"string_value":"s"},"plain":[1,2],"none":null}})") +
      "}}");
  ASSERT_EQ(e.findings.size(), 1u);
  // Keys appear sorted because the context is written in byte order, not in the order of the
  // advice.
  EXPECT_EQ(ContextJson(e.findings[0]),
            R"({"count":3,"flag":true,"list":{"values":[{"stringValue":"a"}]},"mixed":"s","none":null,)"
            R"("pair":{"a":1,"b":2},"plain":[1,2],"ratio":0.5,"text":"GET"})");
}

// An advice is kept only when it is an object with a non-empty id (text or number), a present
// non-null level and a non-empty text message; a context that is not an object leaves the
// finding's context empty.
TEST(NormalizeAdviceTest, IncompleteAdviceIsSkipped) {
  struct Case {
    const char* advice;
    bool kept;
  };
  const std::vector<Case> cases = {
      {R"({"id":"r","level":"violation","message":"m"})", true},
      {R"({"id":7,"level":"violation","message":"m"})", true},
      {R"({"id":"r","level":"violation","message":"m","context":"not an object"})", true},
      {R"({"level":"violation","message":"m"})", false},
      {R"({"id":"","level":"violation","message":"m"})", false},
      {R"({"id":"r","message":"m"})", false},
      {R"({"id":"r","level":null,"message":"m"})", false},
      {R"({"id":"r","level":"violation"})", false},
      {R"({"id":"r","level":"violation","message":""})", false},
      {R"({"id":"r","level":"violation","message":["m"]})", false},
      {R"("id r")", false},
      {"3", false},
  };
  // The complete "other" advice always yields one finding, so the line always gives an entity and
  // the count shows whether the case's advice was kept.
  for (const Case& c : cases) {
    // A complete advice beside it keeps the line from being ignored.
    const Entity e = NormalizeEntity(
        R"({"span":{"name":"x",)" +
        WithAdvice(std::string(c.advice) + "," + R"({"id":"other","level":"information","message":"m"})") + "}}");
    EXPECT_EQ(e.findings.size(), c.kept ? 2u : 1u) << c.advice;
    // Findings follow the advice list's order, so a kept case advice is the first finding.
    if (c.kept) {
      EXPECT_TRUE(e.findings[0].context.empty()) << c.advice;
    }
  }
}

// Levels are lower-cased into each finding, and the entity keeps the highest of violation,
// improvement and information; unknown levels stay in their findings but never set the highest,
// which stays empty when no level is known.
TEST(NormalizeAdviceTest, HighestSeverityAndLowerCasedLevels) {
  struct Case {
    std::vector<std::string> levels;
    std::string highest;
    std::vector<std::string> severities;
  };
  const std::vector<Case> cases = {
      {{"Violation", "information"}, "violation", {"violation", "information"}},
      {{"information", "improvement"}, "improvement", {"information", "improvement"}},
      {{"improvement", "VIOLATION", "information"}, "violation", {"improvement", "violation", "information"}},
      {{"custom"}, "", {"custom"}},
      {{"custom", "Information"}, "information", {"custom", "information"}},
  };
  for (const Case& c : cases) {
    // Builds a list of advice with ids r0, r1, ... and the case's levels, in order.
    std::string advice;
    for (size_t i = 0; i < c.levels.size(); ++i) {
      if (i > 0) advice += ",";
      advice += R"({"id":"r)" + std::to_string(i) + R"(","level":")" + c.levels[i] + R"(","message":"m"})";
    }
    // Advice sits in a log sample here, so the sample kind does not change how severity is ranked.
    const Entity e = NormalizeEntity(R"({"log":{"body":"b",)" + WithAdvice(advice) + "}}");
    EXPECT_EQ(e.highest_severity, c.highest) << advice;
    std::vector<std::string> got;
    for (const Finding& f : e.findings) got.push_back(f.severity);
    EXPECT_EQ(got, c.severities) << advice;
  }
}

// Advice is placed in the sample itself, in span attributes, in an event's attributes and under
// nested arrays; the one inside another advice's context is absent from the collected rules below.
TEST(NormalizeAdviceTest, AdviceAtAnyDepthWithTheSampleSignal) {
  const std::string line =
      R"({"span":{"name":"GET /users","trace_id":"t","span_id":"s",)" +
      WithAdvice(R"({"id":"event.rule","level":"improvement","message":"m",)"
                 R"("signal_type":"span_event","signal_name":"exception"})") +
      R"(,"attributes":[{"name":"http.method","value":"GET",)" +
      WithAdvice(R"({"id":"deprecated","level":"violation","message":"m",)"
                 R"("context":{)" +
                 WithAdvice(R"({"id":"inside.context","level":"violation","message":"m"})") + "}}") +
      R"(}],"events":[{"name":"exception","attributes":[{"name":"exception.kind","value":"x",)" +
      WithAdvice(R"({"id":"unknown","level":"information","message":"m"})") + R"(}]}],"extra":{"deep":[[{)" +
      WithAdvice(R"({"id":"deep","level":"information","message":"m"})") + "}]]}}}";
  const Entity e = NormalizeEntity(line);
  EXPECT_EQ(e.highest_severity, "violation");
  // The sample signal has no service, scope or body, since the span lists none; only "name" fills
  // both span and metric name.
  EXPECT_EQ(SignalJson(e.signal),
            R"({"type":"span","traceId":"t","spanId":"s","spanName":"GET /users","metricName":"GET /users"})");

  std::vector<std::string> rules;
  for (const Finding& f : e.findings) {
    rules.push_back(f.rule_id);
    // Only the advice that names another signal has it; nested advice keeps
    // the sample's signal, not the merged signal of an enclosing advice.
    const std::string want = f.rule_id == "event.rule"
                                 ? R"({"type":"span_event","traceId":"t","spanId":"s","spanName":"exception",)"
                                   R"("metricName":"GET /users"})"
                                 : SignalJson(e.signal);
    EXPECT_EQ(SignalJson(f.signal), want) << f.rule_id;
  }
  // Only which rules were found is checked, not the order the walk visits the depths in, so both
  // lists are sorted.
  std::sort(rules.begin(), rules.end());
  EXPECT_EQ(rules, (std::vector<std::string>{"deep", "deprecated", "event.rule", "unknown"}));
}

// Each case merges one advice object into a hand-built signal; fields other than type and the
// placed name pass through unchanged.
TEST(NormalizeAdviceTest, MergeSignal) {
  struct Case {
    const char* name;
    SignalRef signal;
    const char* advice;
    const char* want;
  };
  // The advice's type is set first and the name is then placed by that new type, so a span turned
  // into a metric keeps its old span name beside the new metric name.
  const std::vector<Case> cases = {
      {"no signal fields", {.type = "span", .span_name = "a"}, R"({"id":"r"})", R"({"type":"span","spanName":"a"})"},
      {"type only",
       {.type = "span", .span_name = "a"},
       R"({"signal_type":"span_event"})",
       R"({"type":"span_event","spanName":"a"})"},
      {"empty type is no type",
       {.type = "span"},
       R"({"signal_type":"","signal_name":"n"})",
       R"({"type":"span","spanName":"n"})"},
      {"span name", {.type = "span", .span_name = "a"}, R"({"signal_name":"b"})", R"({"type":"span","spanName":"b"})"},
      {"span event name",
       {.type = "span", .span_name = "a"},
       R"({"signal_type":"span_event","signal_name":"exception"})",
       R"({"type":"span_event","spanName":"exception"})"},
      {"metric name",
       {.type = "metric", .metric_name = "a"},
       R"({"signal_name":"b"})",
       R"({"type":"metric","metricName":"b"})"},
      {"name placed by the new type",
       {.type = "span", .span_name = "a"},
       R"({"signal_type":"metric","signal_name":"m"})",
       R"({"type":"metric","spanName":"a","metricName":"m"})"},
      {"log body when empty", {.type = "log"}, R"({"signal_name":"b"})", R"({"type":"log","logBody":"b"})"},
      {"log body kept", {.type = "log", .log_body = "a"}, R"({"signal_name":"b"})", R"({"type":"log","logBody":"a"})"},
      {"resource ignores the name",
       {.type = "resource", .service_name = "s"},
       R"({"signal_name":"b"})",
       R"({"type":"resource","serviceName":"s"})"},
      {"other type ignores the name",
       {.type = "span"},
       R"({"signal_type":"profile","signal_name":"b"})",
       R"({"type":"profile"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SignalJson(MergeSignal(c.signal, ParseObject(c.advice))), c.want) << c.name;
  }
}

// The finding takes the metric name from its advice while the entity, and so the finding's
// entity_key, keeps the sample's name; empty service and scope leave the two empty key parts.
TEST(NormalizeAdviceTest, MetricAdviceNamingAnotherMetric) {
  const Entity e = NormalizeEntity(
      R"({"metric":{"name":"http.server.duration",)" +
      WithAdvice(R"({"id":"r","level":"violation","message":"m","signal_name":"http.server.request.duration"})") +
      "}}");
  EXPECT_EQ(e.key, "metric:::http.server.duration");
  EXPECT_EQ(e.signal.metric_name, "http.server.duration");
  ASSERT_EQ(e.findings.size(), 1u);
  EXPECT_EQ(e.findings[0].signal.metric_name, "http.server.request.duration");
  EXPECT_EQ(e.findings[0].entity_key, e.key);
}

// Type names match exactly: "Span" is not a span and falls to the "<type>:<service>:<span name>"
// form, as does an empty type, giving ":svc:".
TEST(NormalizeEntityKeyTest, EveryForm) {
  struct Case {
    SignalRef signal;
    const char* want;
  };
  // A span with just one id still keys by ids, giving "span:t:" or "span::s"; the service and span
  // name form is used only when both ids are empty.
  const std::vector<Case> cases = {
      {{.type = "log", .service_name = "svc", .trace_id = "t", .span_id = "s", .log_body = "hello"},
       "log:svc:t:s:hello"},
      {{.type = "log", .log_body = "hello"}, "log::::hello"},
      {{.type = "span", .service_name = "svc", .trace_id = "t", .span_id = "s", .span_name = "GET /"}, "span:t:s"},
      {{.type = "span", .service_name = "svc", .trace_id = "t", .span_name = "GET /"}, "span:t:"},
      {{.type = "span", .service_name = "svc", .span_id = "s", .span_name = "GET /"}, "span::s"},
      {{.type = "span", .service_name = "svc", .span_name = "GET /"}, "span:svc:GET /"},
      {{.type = "span_event", .trace_id = "t", .span_id = "s"}, "span:t:s"},
      {{.type = "span_event", .service_name = "svc", .span_name = "exception"}, "span:svc:exception"},
      {{.type = "metric", .service_name = "svc", .span_name = "x", .metric_name = "cpu", .scope_name = "host"},
       "metric:svc:host:cpu"},
      {{.type = "resource", .service_name = "svc", .scope_name = "lib"}, "resource:svc"},
      {{.type = "profile", .service_name = "svc", .span_name = "x", .metric_name = "y"}, "profile:svc:x"},
      {{.type = "Span", .service_name = "svc", .trace_id = "t", .span_name = "x"}, "Span:svc:x"},
      {{.service_name = "svc"}, ":svc:"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EntityKey(c.signal), c.want) << SignalJson(c.signal);
  }
}

// The key of a resource holds only its service name, so samples that differ in other attributes
// such as host.name merge into one entity.
TEST(NormalizeEntityKeyTest, SamplesOfOneResourceShareAKey) {
  const std::string advice = WithAdvice(kAdvice);
  const Entity a =
      NormalizeEntity(R"({"resource":{"attributes":{"service.name":"shop","host.name":"a"},)" + advice + "}}");
  const Entity b =
      NormalizeEntity(R"({"resource":{"attributes":{"service.name":"shop","host.name":"b"},)" + advice + "}}");
  const Entity c = NormalizeEntity(R"({"resource":{"attributes":{"service.name":"cart"},)" + advice + "}}");
  EXPECT_EQ(a.key, "resource:shop");
  EXPECT_EQ(b.key, a.key);
  EXPECT_EQ(c.key, "resource:cart");
}

}  // namespace
}  // namespace kelvra::validator
