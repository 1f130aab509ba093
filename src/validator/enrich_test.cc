/*
 * Tests enrichment against one small snapshot built to hold each awkward case: repeated names that
 * agree, names shared by two services or two scopes, a repeated id pair, and records without ids,
 * names or bodies. Signals are compared as JSON text through WriteSignalRef, so one string checks
 * every field at once.
 */
#include "validator/enrich.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/writer.h"
#include "validator/test_fakes.h"
#include "validator/types_json.h"

namespace kelvra::validator {
namespace {

using testing::At;
using testing::MakeFinding;

// Serializes with the production writer; the expected strings in this file leave empty fields out,
// so an unfilled field shows up as its absence.
std::string SignalJson(const SignalRef& signal) {
  std::string out;
  json::Writer w(out);
  WriteSignalRef(w, signal);
  return out;
}

// Only the fields enrichment reads are set; everything else keeps its default.
records::Resource ResourceOf(std::string service) {
  records::Resource r;
  r.service_name = std::move(service);
  return r;
}

records::Scope ScopeOf(std::string name) {
  records::Scope s;
  s.name = std::move(name);
  return s;
}

// Argument order is trace id, span id, name, service, scope.
records::Span MakeSpan(std::string trace_id, std::string span_id, std::string name, std::string service,
                       std::string scope) {
  records::Span span;
  span.trace_id = std::move(trace_id);
  span.span_id = std::move(span_id);
  span.name = std::move(name);
  span.resource = ResourceOf(std::move(service));
  span.scope = ScopeOf(std::move(scope));
  return span;
}

records::MetricDataPoint MakePoint(std::string name, std::string service, std::string scope) {
  records::MetricDataPoint point;
  point.name = std::move(name);
  point.resource = ResourceOf(std::move(service));
  point.scope = ScopeOf(std::move(scope));
  return point;
}

records::LogRecord MakeLog(std::string body, std::string service, std::string scope) {
  records::LogRecord record;
  record.body = std::move(body);
  record.resource = ResourceOf(std::move(service));
  record.scope = ScopeOf(std::move(scope));
  return record;
}

// "GET /a" appears twice with one service and scope, so it stays usable. "query" differs by
// service and "scoped" by scope, so both become ambiguous. "tick" has no ids and is reachable only
// by name. t1:s9 appears twice, and the second span is the one kept.
const std::vector<records::Span> kSpans = {
    MakeSpan("t1", "s1", "GET /a", "shop", "http"),
    MakeSpan("t1", "s2", "GET /a", "shop", "http"),  // same name, same service and scope
    MakeSpan("t2", "s1", "query", "db", "pg"),
    MakeSpan("t3", "s1", "query", "shop", "pg"),  // "query" of two services
    MakeSpan("", "", "tick", "worker", "cron"),
    MakeSpan("t1", "s9", "retry", "api", "http"),
    MakeSpan("t1", "s9", "retry2", "api2", "http2"),  // same ids, later
    MakeSpan("t4", "s4", "scoped", "shop", "a"),
    MakeSpan("t5", "s5", "scoped", "shop", "b"),  // "scoped" in two scopes
};
// http.duration repeats with the same service and scope and stays usable, cpu comes from two
// services, and the nameless point must stay out of the name index.
const std::vector<records::MetricDataPoint> kMetrics = {
    MakePoint("http.duration", "shop", "m"), MakePoint("http.duration", "shop", "m"), MakePoint("cpu", "a", "host"),
    MakePoint("cpu", "b", "host"),           MakePoint("", "nameless", "x"),
};
// "dup" has one service but two scopes, which is enough to make it ambiguous; the bodiless record
// must not match a log without a body.
const std::vector<records::LogRecord> kLogs = {
    MakeLog("started", "shop", "app"),
    MakeLog("dup", "shop", "x"),
    MakeLog("dup", "shop", "y"),
    MakeLog("", "bodiless", "z"),
};

TEST(EnrichTest, SignalRefFromTheSnapshot) {
  // Each case names what it checks; the name is printed when its comparison fails.
  struct Case {
    const char* name;
    SignalRef signal;
    const char* want;
  };
  // Traced example, "unknown ids fall back to the span name": t9:s9 is not in the id index, so the
  // lookup by "GET /a" fills shop and http, and the metric name is removed because the type is
  // span. In "one id alone", the missing span id skips the id index entirely, and "tick" supplies
  // worker and cron.
  const std::vector<Case> cases = {
      {"span by ids fills service, scope and name and drops the metric name",
       {.type = "span", .trace_id = "t1", .span_id = "s1", .metric_name = "GET /a"},
       R"({"type":"span","serviceName":"shop","traceId":"t1","spanId":"s1","spanName":"GET /a","scopeName":"http"})"},
      {"span by ids keeps the fields it has",
       {.type = "span",
        .service_name = "mine",
        .trace_id = "t1",
        .span_id = "s1",
        .span_name = "custom",
        .scope_name = "own"},
       R"({"type":"span","serviceName":"mine","traceId":"t1","spanId":"s1","spanName":"custom","scopeName":"own"})"},
      {"the last span with the same ids wins",
       {.type = "span", .trace_id = "t1", .span_id = "s9"},
       R"({"type":"span","serviceName":"api2","traceId":"t1","spanId":"s9","spanName":"retry2","scopeName":"http2"})"},
      {"unknown ids fall back to the span name",
       {.type = "span", .trace_id = "t9", .span_id = "s9", .span_name = "GET /a", .metric_name = "GET /a"},
       R"({"type":"span","serviceName":"shop","traceId":"t9","spanId":"s9","spanName":"GET /a","scopeName":"http"})"},
      {"a name of two services fills nothing",
       {.type = "span", .trace_id = "t9", .span_id = "s9", .span_name = "query"},
       R"({"type":"span","traceId":"t9","spanId":"s9","spanName":"query"})"},
      {"a name in two scopes fills nothing",
       {.type = "span", .span_name = "scoped"},
       R"({"type":"span","spanName":"scoped"})"},
      {"one id alone is looked up by name",
       {.type = "span", .trace_id = "t1", .span_name = "tick"},
       R"({"type":"span","serviceName":"worker","traceId":"t1","spanName":"tick","scopeName":"cron"})"},
      {"span without a match still drops the metric name",
       {.type = "span", .span_name = "unknown", .metric_name = "unknown"},
       R"({"type":"span","spanName":"unknown"})"},
      {"span_event counts as span and keeps its type",
       {.type = "span_event", .trace_id = "t1", .span_id = "s1"},
       R"({"type":"span_event","serviceName":"shop","traceId":"t1","spanId":"s1","spanName":"GET /a",)"
       R"("scopeName":"http"})"},
      {"type in capitals",
       {.type = "SPAN", .trace_id = "t2", .span_id = "s1", .metric_name = "query"},
       R"({"type":"SPAN","serviceName":"db","traceId":"t2","spanId":"s1","spanName":"query","scopeName":"pg"})"},
      {"metric by name",
       {.type = "metric", .metric_name = "http.duration"},
       R"({"type":"metric","serviceName":"shop","metricName":"http.duration","scopeName":"m"})"},
      {"metric keeps its scope",
       {.type = "metric", .metric_name = "http.duration", .scope_name = "own"},
       R"({"type":"metric","serviceName":"shop","metricName":"http.duration","scopeName":"own"})"},
      {"metric of two services", {.type = "metric", .metric_name = "cpu"}, R"({"type":"metric","metricName":"cpu"})"},
      {"metric without a name matches no nameless point", {.type = "metric"}, R"({"type":"metric"})"},
      {"log by body",
       {.type = "log", .log_body = "started"},
       R"({"type":"log","serviceName":"shop","scopeName":"app","logBody":"started"})"},
      {"body in two scopes", {.type = "log", .log_body = "dup"}, R"({"type":"log","logBody":"dup"})"},
      {"log without a body matches no bodiless record", {.type = "log"}, R"({"type":"log"})"},
      {"resource is left alone",
       {.type = "resource", .span_name = "GET /a", .metric_name = "GET /a"},
       R"({"type":"resource","spanName":"GET /a","metricName":"GET /a"})"},
  };
  // One index serves every case, as EnrichValidationEntities builds it once for all entities.
  const EnrichmentLookups lookups = BuildEnrichmentLookups(kSpans, kMetrics, kLogs);
  for (const Case& c : cases) {
    // EnrichSignalRef takes the case's signal by value, so the table stays untouched between
    // cases.
    EXPECT_EQ(SignalJson(EnrichSignalRef(c.signal, lookups)), c.want) << c.name;
  }
}

// Checks that one call reaches both the entity signals and each finding's own signal, across
// entities of different types.
TEST(EnrichTest, EntitiesAndTheirFindings) {
  Entity span;
  span.key = "span:t1:s1";
  span.signal = {.type = "span", .trace_id = "t1", .span_id = "s1", .metric_name = "x"};
  Finding on_span = MakeFinding(span.key, "span", "r1", "violation", "m", At(1));
  on_span.signal = span.signal;
  // A metric finding under a span entity: it must be enriched as a metric, by its own type, not
  // the entity's.
  Finding on_metric = MakeFinding(span.key, "metric", "r2", "improvement", "m", At(1));
  on_metric.signal.metric_name = "http.duration";
  span.findings = {on_span, on_metric};

  Entity log;
  log.key = "log::::started";
  log.signal = {.type = "log", .log_body = "started"};

  // The map keys must come back unchanged; the at() lookups below throw if one were altered.
  EntityTable entities = {{span.key, span}, {log.key, log}};
  EnrichValidationEntities(entities, kSpans, kMetrics, kLogs);

  ASSERT_EQ(entities.size(), 2u);
  const Entity& got_span = entities.at("span:t1:s1");
  EXPECT_EQ(got_span.key, "span:t1:s1");
  const std::string enriched_span =
      R"({"type":"span","serviceName":"shop","traceId":"t1","spanId":"s1","spanName":"GET /a","scopeName":"http"})";
  EXPECT_EQ(SignalJson(got_span.signal), enriched_span);
  ASSERT_EQ(got_span.findings.size(), 2u);
  // The finding copied from the span signal, including its metric name "x", must end up identical
  // to the enriched entity signal.
  EXPECT_EQ(SignalJson(got_span.findings[0].signal), enriched_span);
  EXPECT_EQ(SignalJson(got_span.findings[1].signal),
            R"({"type":"metric","serviceName":"shop","metricName":"http.duration","scopeName":"m"})");
  EXPECT_EQ(SignalJson(entities.at("log::::started").signal),
            R"({"type":"log","serviceName":"shop","scopeName":"app","logBody":"started"})");
}

}  // namespace
}  // namespace kelvra::validator
