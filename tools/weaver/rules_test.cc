// The checks as tables of samples and the advice they must (or must not)
// give, against the registry compiled from the vendored model.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "weaver/embedded_registry.h"
#include "weaver/rules.h"

namespace kelvra::weaver {
namespace {

using json::Array;
using json::Value;

// One advice entry that a check must give: its id and level. The message is not part of it; the
// tables check a piece of it separately through message_part.
struct Expected {
  std::string id;
  AdviceLevel level;
};

// Renders each advice as "id/level: message" on its own line, or "(no advice)" for an empty list,
// so a failed comparison prints what the rules actually said.
std::string Describe(const std::vector<Advice>& advice) {
  std::string out;
  for (const Advice& a : advice)
    out += std::string(a.id) + "/" + std::string(AdviceLevelName(a.level)) + ": " + a.message + "\n";
  return out.empty() ? "(no advice)" : out;
}

// Compares the advice with the expected list position by position, so order counts: the same two
// entries in the other order fail. Messages are not compared here.
void ExpectAdvice(const std::vector<Advice>& advice, const std::vector<Expected>& expected) {
  // ASSERT leaves this helper, not the calling test, when the sizes differ; it keeps the loop
  // below from reading past the end of a shorter advice list.
  ASSERT_EQ(advice.size(), expected.size()) << Describe(advice);
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(advice[i].id, expected[i].id) << Describe(advice);
    EXPECT_EQ(advice[i].level, expected[i].level) << Describe(advice);
  }
}

// A function-local static, built on first use from the embedded registry and shared by every test
// here, so the registry is compiled only once per run.
const Rules& TheRules() {
  static const Rules rules(EmbeddedRegistry());
  return rules;
}

// Short names for the three levels, to keep the sample tables compact.
constexpr AdviceLevel kViolation = AdviceLevel::kViolation;
constexpr AdviceLevel kImprovement = AdviceLevel::kImprovement;
constexpr AdviceLevel kInformation = AdviceLevel::kInformation;

// Each sample is one attribute at one site. Its expected list gives the advice in the order
// CheckAttribute produces it, for example type_mismatch before unstable_attribute for
// geo.location.lat = "52.1".
TEST(AttributeRulesTest, AdviceBySample) {
  struct Case {
    std::string name;
    Value value;
    AttributeSite site;
    std::vector<Expected> advice;
    std::string message_part;  // a part the (first) message must contain
  };
  // Several cases share a name and differ only in value or site, such as http.method on a span and
  // on a resource, or host.name, which is flagged on a span but not on a resource.
  const std::vector<Case> cases = {
      // Deprecations name what to do instead.
      {"http.method",
       "GET",
       AttributeSite::kSpan,
       {{"deprecated_attribute", kViolation}},
       "send 'http.request.method' instead"},
      {"http.status_code",
       200,
       AttributeSite::kSpan,
       {{"deprecated_attribute", kViolation}},
       "'http.response.status_code'"},
      {"http.target",
       "/cart?id=1",
       AttributeSite::kSpan,
       {{"deprecated_attribute", kViolation}},
       "Split to `url.path` and `url.query`."},
      {"net.peer.name", "db", AttributeSite::kSpan, {{"deprecated_attribute", kViolation}}, "`server.address`"},
      {"http.method", "GET", AttributeSite::kResource, {{"deprecated_attribute", kViolation}}, ""},
      {"rpc.grpc.status_code", 0, AttributeSite::kSpan, {{"deprecated_attribute", kViolation}}, ""},
      // Types.
      {"http.response.status_code",
       "200",
       AttributeSite::kSpan,
       {{"type_mismatch", kViolation}},
       "has a string value, but the registry defines it as int"},
      {"server.port", 8080.5, AttributeSite::kSpan, {{"type_mismatch", kViolation}}, ""},
      {"process.command_args",
       Array{"node", 1},
       AttributeSite::kResource,
       {{"type_mismatch", kViolation}},
       "array of mixed types"},
      {"process.command_args", "node app.js", AttributeSite::kResource, {{"type_mismatch", kViolation}}, "as string[]"},
      {"http.request.header.content-type",
       "application/json",
       AttributeSite::kSpan,
       {{"type_mismatch", kViolation}},
       ""},
      {"geo.location.lat",
       52,
       AttributeSite::kLog,
       {{"unstable_attribute", kInformation}},
       ""},  // an int is a fine double
      {"geo.location.lat",
       "52.1",
       AttributeSite::kLog,
       {{"type_mismatch", kViolation}, {"unstable_attribute", kInformation}},
       ""},
      {"tls.established",
       "true",
       AttributeSite::kSpan,
       {{"type_mismatch", kViolation}, {"unstable_attribute", kInformation}},
       ""},
      {"http.response.status_code", Value(), AttributeSite::kSpan, {}, ""},  // an empty value is not type-checked
      // Enums: closed ones name their values; open ones take anything.
      {"http.request.method",
       "FOO",
       AttributeSite::kSpan,
       {{"unknown_enum_value", kInformation}},
       "or '_OTHER' when none fits"},
      {"http.request.method",
       "get",
       AttributeSite::kSpan,
       {{"unknown_enum_value", kInformation}},
       "only in letter case; send 'GET'"},
      {"network.transport",
       "carrier-pigeon",
       AttributeSite::kSpan,
       {{"unknown_enum_value", kInformation}},
       "tcp, udp, pipe, unix, quic"},
      {"http.request.method", "_OTHER", AttributeSite::kSpan, {}, ""},
      {"error.type", "java.net.UnknownHostException", AttributeSite::kSpan, {}, ""},
      {"error.type", "500", AttributeSite::kSpan, {}, ""},
      {"telemetry.sdk.language", "nodejs", AttributeSite::kResource, {}, ""},
      // Stability: development attributes get a word, except on resources.
      {"http.request.body.size",
       3495,
       AttributeSite::kSpan,
       {{"unstable_attribute", kInformation}},
       "stability 'development'"},
      {"host.name", "box", AttributeSite::kResource, {}, ""},
      {"host.name", "box", AttributeSite::kSpan, {{"unstable_attribute", kInformation}}, ""},
      // Unknown names.
      {"http.request.methd",
       "GET",
       AttributeSite::kSpan,
       {{"unknown_attribute", kImprovement}},
       "'http.request' is a registry namespace"},
      {"http.foo",
       "x",
       AttributeSite::kMetricPoint,
       {{"unknown_attribute", kImprovement}},
       "'http' is a registry namespace"},
      {"shopping.cart.size", 3, AttributeSite::kSpan, {{"custom_attribute", kInformation}}, ""},
      {"express.name", "query", AttributeSite::kSpan, {{"custom_attribute", kInformation}}, ""},
      {"User Id", "42", AttributeSite::kSpan, {{"invalid_attribute_name", kImprovement}}, "for example to 'user_id'"},
      {"userId", "42", AttributeSite::kSpan, {{"invalid_attribute_name", kImprovement}}, "'userid'"},
      {"http..method", "GET", AttributeSite::kSpan, {{"invalid_attribute_name", kImprovement}}, ""},
      {"_private", "x", AttributeSite::kSpan, {{"invalid_attribute_name", kImprovement}}, ""},
      // Templates: the key is free-form, the value type is the template's.
      {"http.request.header.content-type", Array{"application/json"}, AttributeSite::kSpan, {}, ""},
      {"http.response.header.X-Request-ID", Array{"abc"}, AttributeSite::kSpan, {}, ""},
      // Conventions that moved to a registry of their own are not deprecated.
      {"gen_ai.provider.name", "anthropic", AttributeSite::kSpan, {}, ""},
      {"gen_ai.provider.name", "some-new-provider", AttributeSite::kSpan, {}, ""},
      {"gen_ai.request.temperature", 1, AttributeSite::kSpan, {}, ""},
      {"gen_ai.request.model", 4, AttributeSite::kSpan, {{"type_mismatch", kViolation}}, ""},
      {"gen_ai.agent.new_field",
       "x",
       AttributeSite::kSpan,
       {{"unknown_attribute", kInformation}},
       "a registry of their own"},
  };
  for (const Case& c : cases) {
    // Labels every failure in this iteration with the name and the value as JSON, because the name
    // alone does not tell the repeated cases apart.
    SCOPED_TRACE(c.name + " = " + json::ToJson(c.value));
    // A new list for each case, so each check starts with no advice.
    std::vector<Advice> advice;
    TheRules().CheckAttribute(c.name, c.value, c.site, advice);
    ExpectAdvice(advice, c.advice);
    // Only the first message is searched, and only when the case names a part. The empty() guard
    // keeps advice[0] from being read when ExpectAdvice's ASSERT has already failed on an empty
    // list, since that ASSERT does not stop this loop.
    if (!c.message_part.empty() && !advice.empty()) {
      EXPECT_NE(advice[0].message.find(c.message_part), std::string::npos) << advice[0].message;
    }
  }
}

// What a Node.js service instrumented the usual way sends (HTTP server and
// client spans, Express route spans, the SDK's resource) must not give any
// advice about the http, url, server, client, network and user_agent
// attributes, nor about the resource: a checker that cries wolf is ignored.
TEST(AttributeRulesTest, UsualInstrumentationGetsNoAdvice) {
  // Twenty-eight attributes a usual HTTP server or client span carries; each one is checked below
  // at three sites.
  const std::vector<std::pair<std::string, Value>> span_attributes = {
      {"http.request.method", "GET"},
      {"http.request.method", "POST"},
      {"http.request.method_original", "get"},
      {"http.response.status_code", 200},
      {"http.route", "/users/:id"},
      {"url.scheme", "http"},
      {"url.path", "/users/42"},
      {"url.query", "verbose=1"},
      {"url.full", "http://localhost:8080/users/42"},
      {"server.address", "localhost"},
      {"server.port", 8080},
      {"client.address", "127.0.0.1"},
      {"client.port", 51234},
      {"network.peer.address", "::1"},
      {"network.peer.port", 51234},
      {"network.local.address", "127.0.0.1"},
      {"network.local.port", 8080},
      {"network.protocol.name", "http"},
      {"network.protocol.version", "1.1"},
      {"network.transport", "tcp"},
      {"network.type", "ipv4"},
      {"user_agent.original", "node"},
      {"error.type", "500"},
      {"http.request.header.content-type", Array{"application/json"}},
      {"code.function.name", "handler"},
      {"exception.type", "Error"},
      {"exception.message", "boom"},
      {"exception.stacktrace", "Error: boom\n    at x"},
  };
  for (const auto& [name, value] : span_attributes) {
    // Span, metric point and span event sites, 84 checks in all; the log, link and resource sites
    // are not covered by this list.
    for (AttributeSite site : {AttributeSite::kSpan, AttributeSite::kMetricPoint, AttributeSite::kSpanEvent}) {
      std::vector<Advice> advice;
      TheRules().CheckAttribute(name, value, site, advice);
      EXPECT_TRUE(advice.empty()) << name << ": " << Describe(advice);
    }
  }
  // Checked only at the resource site. host.name is here because development-stability attributes
  // give no advice on a resource, while the sample table shows it does on a span.
  const std::vector<std::pair<std::string, Value>> resource_attributes = {
      {"service.name", "shop"},
      {"service.version", "1.2.3"},
      {"service.instance.id", "6f1c"},
      {"service.namespace", "demo"},
      {"deployment.environment.name", "development"},
      {"telemetry.sdk.language", "nodejs"},
      {"telemetry.sdk.name", "opentelemetry"},
      {"telemetry.sdk.version", "2.0.0"},
      {"telemetry.distro.name", "x"},
      {"process.pid", 4242},
      {"process.executable.name", "node"},
      {"process.executable.path", "/usr/bin/node"},
      {"process.command", "/srv/app.js"},
      {"process.command_args", Array{"/usr/bin/node", "/srv/app.js"}},
      {"process.runtime.name", "nodejs"},
      {"process.runtime.version", "22.1.0"},
      {"process.runtime.description", "Node.js"},
      {"process.owner", "dev"},
      {"host.name", "box"},
      {"host.arch", "amd64"},
      {"host.id", "8c3d"},
      {"os.type", "linux"},
      {"os.version", "6.1.0"},
  };
  for (const auto& [name, value] : resource_attributes) {
    std::vector<Advice> advice;
    TheRules().CheckAttribute(name, value, AttributeSite::kResource, advice);
    EXPECT_TRUE(advice.empty()) << name << ": " << Describe(advice);
  }
}

// The advice must point back at the caller's value object, not at a copy, and carry the rule's
// context: here the replacement name and the reason "renamed".
TEST(AttributeRulesTest, ContextQuotesTheAttribute) {
  const Value value("GET");
  std::vector<Advice> advice;
  TheRules().CheckAttribute("http.method", value, AttributeSite::kSpan, advice);
  ASSERT_EQ(advice.size(), 1u);
  EXPECT_EQ(advice[0].attribute_name, "http.method");
  // Compares addresses: attribute_value is a pointer to value, so the advice can be used only
  // while value lives.
  EXPECT_EQ(advice[0].attribute_value, &value);
  EXPECT_EQ(*advice[0].context.Find("replacement"), Value("http.request.method"));
  EXPECT_EQ(*advice[0].context.Find("deprecation_reason"), Value("renamed"));
}

TEST(AttributeRulesTest, QuotedValuesAreCut) {
  // A long text is cut at a character boundary: "é" straddles the 1 KiB mark.
  std::string long_text(1023, 'a');
  // The two-byte character takes bytes 1023 and 1024, so keeping it would make 1025 bytes. The cut
  // drops it and everything after, leaving the 1023 'a's.
  long_text += "\xC3\xA9tail";
  EXPECT_EQ(QuotedValue(Value(long_text)), Value(std::string(1023, 'a')));
  // A list of 100 elements comes back with 64.
  Array many(100, Value(1));
  EXPECT_EQ(QuotedValue(Value(many)).AsArray().size(), 64u);
  // Five nested arrays around a number: the output keeps all five levels of brackets but drops the
  // number at the innermost level, so nesting is cut by depth.
  Value nested = Array{Array{Array{Array{Array{Value(1)}}}}};
  EXPECT_EQ(json::ToJson(QuotedValue(nested)), "[[[[[]]]]]");
}

// Each case needs either no advice or exactly one missing_service_name violation whose message
// mentions the OTEL_SERVICE_NAME variable.
TEST(ResourceRulesTest, ServiceNameIsRequired) {
  struct Case {
    const char* what;
    json::AttributeMap attributes;
    bool advice;
  };
  json::Object named, empty_name, unnamed;
  named.Set("service.name", "shop");
  // A name of only a space counts as missing, since the table expects advice for it.
  empty_name.Set("service.name", " ");
  unnamed.Set("host.name", "box");
  const std::vector<Case> cases = {
      {"named", json::MakeAttributes(named), false},
      {"empty name", json::MakeAttributes(empty_name), true},
      {"no name", json::MakeAttributes(unnamed), true},
      {"no attributes", nullptr, true},
  };
  for (const Case& c : cases) {
    std::vector<Advice> advice;
    TheRules().CheckResource(c.attributes, advice);
    if (!c.advice) {
      EXPECT_TRUE(advice.empty()) << c.what;
      continue;
    }
    // Unlike the one in ExpectAdvice, this ASSERT ends the whole test at the first case with the
    // wrong count.
    ASSERT_EQ(advice.size(), 1u) << c.what;
    EXPECT_EQ(advice[0].id, "missing_service_name");
    EXPECT_EQ(advice[0].level, kViolation);
    EXPECT_NE(advice[0].message.find("OTEL_SERVICE_NAME"), std::string::npos);
  }
}

// Metrics are checked by name, instrument and unit. A sample with both a wrong instrument and a
// wrong unit expects instrument_mismatch before unit_mismatch.
TEST(MetricRulesTest, AdviceBySample) {
  struct Case {
    std::string name, instrument, unit;
    std::vector<Expected> advice;
    std::string message_part;
  };
  // http.server.duration is not in the registry, so it is reported as unknown with its namespace,
  // not as deprecated like v8js.heap.space.available_size.
  const std::vector<Case> cases = {
      {"http.server.request.duration", "histogram", "s", {}, ""},
      {"http.client.request.duration", "histogram", "s", {}, ""},
      {"http.server.request.duration", "histogram", "ms", {{"unit_mismatch", kImprovement}}, "registry unit is 's'"},
      {"http.server.request.duration", "gauge", "s", {{"instrument_mismatch", kImprovement}}, "as a gauge"},
      {"http.server.request.duration",
       "counter",
       "ms",
       {{"instrument_mismatch", kImprovement}, {"unit_mismatch", kImprovement}},
       ""},
      {"http.server.request.duration", "summary", "s", {{"instrument_mismatch", kImprovement}}, ""},
      // Annotation units count as dimensionless.
      {"http.server.active_requests", "updowncounter", "{request}", {}, ""},
      {"http.server.active_requests", "updowncounter", "", {}, ""},
      {"http.server.active_requests", "updowncounter", "{requests}", {}, ""},
      {"http.server.active_requests", "updowncounter", "By", {{"unit_mismatch", kImprovement}}, ""},
      {"http.server.active_requests", "counter", "{request}", {{"instrument_mismatch", kImprovement}}, ""},
      // Deprecated and unknown metrics.
      {"v8js.heap.space.available_size",
       "updowncounter",
       "By",
       {{"deprecated_metric", kViolation}},
       "send 'v8js.memory.heap.space.available_size' instead"},
      {"http.server.duration",
       "histogram",
       "ms",
       {{"unknown_metric", kImprovement}},
       "'http.server' is a registry metric namespace"},
      {"orders.processed", "counter", "{order}", {{"custom_metric", kInformation}}, ""},
      // Moved conventions: known, not deprecated; unknown names only informed.
      {"gen_ai.client.token.usage", "histogram", "{token}", {}, ""},
      {"gen_ai.client.token.usage", "counter", "{token}", {{"instrument_mismatch", kImprovement}}, ""},
      {"gen_ai.client.new.metric", "counter", "1", {{"unknown_metric", kInformation}}, ""},
  };
  for (const Case& c : cases) {
    // Traces name, instrument and unit, since one metric name appears in many rows.
    SCOPED_TRACE(c.name + " " + c.instrument + " " + c.unit);
    std::vector<Advice> advice;
    TheRules().CheckMetric(c.name, c.instrument, c.unit, advice);
    ExpectAdvice(advice, c.advice);
    if (!c.message_part.empty() && !advice.empty()) {
      EXPECT_NE(advice[0].message.find(c.message_part), std::string::npos) << advice[0].message;
    }
    // Every piece of metric advice, whatever its id, must carry the checked name under metric_name
    // in its context.
    for (const Advice& a : advice) EXPECT_EQ(*a.context.Find("metric_name"), Value(c.name));
  }
}

// InstrumentOf maps a data point's type to an instrument name. A sum splits by monotonicity into
// counter or updowncounter, and both histogram types map to histogram.
TEST(MetricRulesTest, InstrumentOfAPoint) {
  struct Case {
    std::string type;
    bool monotonic;
    std::string instrument;
  };
  const std::vector<Case> cases = {
      {"sum", true, "counter"},
      {"sum", false, "updowncounter"},
      {"gauge", false, "gauge"},
      {"histogram", false, "histogram"},
      {"exponential_histogram", false, "histogram"},
      {"summary", false, "summary"},
  };
  for (const Case& c : cases) {
    // Only type and is_monotonic are set; the other fields keep their defaults.
    records::MetricDataPoint point;
    point.type = c.type;
    point.is_monotonic = c.monotonic;
    EXPECT_EQ(InstrumentOf(point), c.instrument) << c.type;
  }
}

// The table shows the rule: lowercase letters, digits and underscores in dot-separated, non-empty
// segments. The name may not start with a digit, though a later segment may ("http.2xx"), and a
// segment starting with '_' is rejected, as in "http._x".
TEST(NamingRulesTest, WellFormedNames) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http.request.method", true},
      {"k8s.pod.name", true},
      {"aws.s3.bucket", true},
      {"gen_ai.usage", true},
      {"a", true},
      {"http.2xx", true},
      {"Http.method", false},
      {"http.Method", false},
      {"http method", false},
      {"http-method", false},
      {"http..method", false},
      {".http", false},
      {"http.", false},
      {"http._x", false},
      {"1http", false},
      {"", false},
  };
  // Streams the name with each failure so that the failing row is visible.
  for (const auto& [name, ok] : cases) EXPECT_EQ(IsWellFormedAttributeName(name), ok) << name;
}

}  // namespace
}  // namespace kelvra::weaver
