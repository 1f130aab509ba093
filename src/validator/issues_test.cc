/*
 * Tests for issue grouping. Table-driven cases check IssueKey, IssueTargetLabel and
 * FormatSignalLabel per signal type. BuildIssues scenarios cover variant and entity counting,
 * severity and message merging, display targets and issue order, and a last test checks
 * SortValidationFindings ordering. Findings come from MakeFinding and At; WithSignal sets service
 * and scope on a copy.
 */
#include "validator/issues.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "validator/test_fakes.h"

namespace kelvra::validator {
namespace {

using testing::At;
using testing::MakeFinding;

// Takes the finding by value and returns the changed copy; scope defaults to empty.
Finding WithSignal(Finding f, std::string service, std::string scope = "") {
  f.signal.service_name = std::move(service);
  f.signal.scope_name = std::move(scope);
  return f;
}

TEST(IssueKeyTest, KeysAndLabelsBySignalType) {
  struct Case {
    const char* name;
    Finding finding;
    std::string key;
    std::string label;
  };
  Finding span = WithSignal(MakeFinding("e", "span", "attr.missing", "violation", "m", At(0)), "svc");
  span.signal.span_name = "GET /users";
  Finding span_event = span;
  // Mixed case checks that normalization lowers the type before folding span events into spans.
  span_event.signal.type = "Span_Event";
  Finding unnamed_span = WithSignal(MakeFinding("e", "span", "r", "violation", "m", At(0)), "svc");
  Finding metric = WithSignal(MakeFinding("e", "metric", "r", "violation", "m", At(0)), "svc", "lib");
  metric.signal.metric_name = "http.server.duration";
  Finding unnamed_metric = WithSignal(MakeFinding("e", "metric", "r", "violation", "m", At(0)), "svc", "lib");
  Finding resource = WithSignal(MakeFinding("e", "resource", "r", "violation", "m", At(0)), "svc");
  Finding bare_resource = MakeFinding("e", "resource", "r", "violation", "m", At(0));
  Finding log_plain =
      WithSignal(MakeFinding("e", "log", "severity.missing", "violation", "no severity", At(0)), "svc", "lib");
  log_plain.signal.log_body = "hello";
  Finding log_body = log_plain;
  log_body.rule_id = "log.body.format";
  Finding log_ctx = log_plain;
  // The key "field" holds no body word, but the value lowers to "message", which makes this
  // otherwise plain log rule body-specific.
  log_ctx.context.Set("field", "Message");  // mentioned in a context value
  Finding log_scope_only = WithSignal(MakeFinding("e", "log", "r", "violation", "m", At(0)), "", "lib");
  Finding log_bare = MakeFinding("e", "log", "r", "violation", "m", At(0));
  // The rule id contains "body", but the type is span, so IsBodySpecificLogRule returns false at
  // once and the key ends with the empty span name.
  Finding body_word_not_log = WithSignal(MakeFinding("e", "span", "body.rule", "violation", "m", At(0)), "svc");
  // The key uses the lowered type "profile", while the label keeps the raw "Profile".
  Finding other = WithSignal(MakeFinding("e", "Profile", "r", "violation", "m", At(0)), "svc", "lib");
  // With an empty type the key starts with an empty type and empty service and scope, and the
  // label falls back to "signal".
  Finding untyped = MakeFinding("e", "", "r", "violation", "m", At(0));

  // Empty names still leave their separator, so "span:svc:r:" and "metric:svc:lib:" end in a
  // colon.
  const std::vector<Case> cases = {
      {"span", span, "span:svc:attr.missing:GET /users", "GET /users"},
      {"span event counts as span", span_event, "span:svc:attr.missing:GET /users", "GET /users"},
      {"unnamed span", unnamed_span, "span:svc:r:", "Unnamed span"},
      {"metric ignores the rule", metric, "metric:svc:lib:http.server.duration", "http.server.duration"},
      {"unnamed metric", unnamed_metric, "metric:svc:lib:", "Unnamed metric"},
      {"resource", resource, "resource:svc:r", "svc"},
      {"resource without service", bare_resource, "resource::r", "Resource"},
      {"log, other rule", log_plain, "log:svc:lib:severity.missing", "svc logs"},
      {"log, body rule", log_body, "log:svc:lib:log.body.format:hello", "hello"},
      {"log, body named in context", log_ctx, "log:svc:lib:severity.missing:hello", "hello"},
      {"log without service", log_scope_only, "log::lib:r", "lib logs"},
      {"log without service or scope", log_bare, "log:::r", "Log records"},
      {"body rule on a span is not special", body_word_not_log, "span:svc:body.rule:", "Unnamed span"},
      {"other type", other, "profile:svc:lib:r:Profile", "Profile"},
      {"no type", untyped, ":::r:signal", "signal"},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE tags any failure below with the case name.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IssueKey(c.finding), c.key);
    EXPECT_EQ(IssueTargetLabel(c.finding), c.label);
  }
}

TEST(IssueKeyTest, SignalLabels) {
  struct Case {
    SignalRef ref;
    std::string want;
  };
  // Spans prefer name over id, and a span_event with only an id gives the id. "RESOURCE" works
  // because the type is normalized, while "Profile" and the empty ref show the raw-type and
  // "signal" fallbacks.
  const std::vector<Case> cases = {
      {{.type = "log", .log_body = "b"}, "b"},
      {{.type = "log"}, "log"},
      {{.type = "span", .span_id = "0af7", .span_name = "op"}, "op"},
      {{.type = "span_event", .span_id = "0af7"}, "0af7"},
      {{.type = "span"}, "span"},
      {{.type = "metric", .metric_name = "m"}, "m"},
      {{.type = "metric"}, "metric"},
      {{.type = "RESOURCE", .service_name = "svc"}, "svc"},
      {{.type = "resource"}, "resource"},
      {{.type = "Profile"}, "Profile"},
      {{}, "signal"},
  };
  // Streaming the type names the failing case.
  for (const Case& c : cases) EXPECT_EQ(FormatSignalLabel(c.ref), c.want) << c.ref.type;
}

TEST(BuildIssuesTest, SameAdviceOnManyEntitiesCountsOnce) {
  std::vector<Finding> findings;
  // Three entities with identical severity, rule, message and context form one variant across
  // three entities.
  for (int i = 0; i < 3; ++i) {
    Finding f = WithSignal(
        MakeFinding("span:" + std::to_string(i), "span", "attr.missing", "improvement", "attribute missing", At(i)),
        "svc");
    f.signal.span_name = "GET /users";
    f.context.Set("attribute_name", "http.route");
    f.context.Set("count", 3);
    findings.push_back(f);
  }
  // The same entity again with different context: a second variant.
  Finding variant = findings[0];
  // Changing both context and severity makes a new variant key, but the entity key is still that
  // of findings[0], so the entity count stays 3.
  variant.context.Set("count", 4);
  variant.severity = "violation";
  findings.push_back(variant);

  // Expected values: count 2 (two distinct variant keys), one violation and one improvement, and
  // severity raised to violation. first_seen is At(0) and last_seen At(2), since the variant
  // copies At(0).
  std::vector<Issue> issues = BuildIssues(findings);
  ASSERT_EQ(issues.size(), 1u);
  const Issue& issue = issues[0];
  EXPECT_EQ(issue.key, "span:svc:attr.missing:GET /users");
  EXPECT_EQ(issue.count, 2);
  EXPECT_EQ(issue.violation_count, 1);
  EXPECT_EQ(issue.improvement_count, 1);
  EXPECT_EQ(issue.information_count, 0);
  EXPECT_EQ(issue.affected_entity_count, 3);
  EXPECT_EQ(issue.severity, "violation");
  EXPECT_EQ(issue.first_seen, At(0));
  EXPECT_EQ(issue.last_seen, At(2));
  // The three improvement findings sort first in time order; the test expects the violation last.
  ASSERT_EQ(issue.findings.size(), 4u);
  // Lowest severity first, then oldest first.
  EXPECT_EQ(issue.findings.back().severity, "violation");
  EXPECT_EQ(issue.findings[0].updated_at, At(0));
  EXPECT_EQ(issue.findings[2].updated_at, At(2));
}

TEST(BuildIssuesTest, MetricAdviceFormsOneIssueWithTheHighestSeverityAndNewestMessage) {
  // Two metric findings with different rules still share the metric key, so they land in one
  // issue.
  Finding older =
      WithSignal(MakeFinding("metric:a", "metric", "unit.wrong", "violation", "wrong unit", At(1)), "svc", "lib");
  older.signal.metric_name = "queue.depth";
  Finding newer = older;
  newer.rule_id = "name.deprecated";
  newer.severity = "information";
  newer.message = "deprecated name";
  newer.updated_at = At(2);

  // Both input orders give the same result: severity keeps the higher rank, and the message comes
  // from the finding with the larger updated_at, not from the later position.
  for (const auto& order : {std::vector<Finding>{older, newer}, std::vector<Finding>{newer, older}}) {
    std::vector<Issue> issues = BuildIssues(order);
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].severity, "violation");
    EXPECT_EQ(issues[0].message, "deprecated name");
    EXPECT_EQ(issues[0].count, 2);
    // Both findings keep the entity key "metric:a", so one entity is affected while the rules make
    // two variants.
    EXPECT_EQ(issues[0].affected_entity_count, 1);
    EXPECT_EQ(issues[0].first_seen, At(1));
    EXPECT_EQ(issues[0].last_seen, At(2));
  }
}

TEST(BuildIssuesTest, DisplayTargets) {
  // These logs have no service or scope and a rule that names no body, so all share one issue
  // labelled "Log records" that DisplayTarget may replace.
  auto log = [](std::string entity, std::string body) {
    Finding f = MakeFinding(std::move(entity), "log", "severity.missing", "violation", "m", At(0));
    f.signal.log_body = std::move(body);
    return f;
  };
  // No service or scope: one body shared by every finding that has one names the issue.
  EXPECT_EQ(BuildIssues({log("a", "started"), log("b", ""), log("c", "started")})[0].target_label, "started");
  // Two different non-empty bodies keep the generic label.
  EXPECT_EQ(BuildIssues({log("a", "started"), log("b", "stopped")})[0].target_label, "Log records");
  // The only body is empty, so there is nothing to show.
  EXPECT_EQ(BuildIssues({log("a", "")})[0].target_label, "Log records");

  // A null attribute leaves attribute_name unset, which exercises the skip of findings without it.
  auto resource = [](std::string entity, json::Value attribute) {
    Finding f = MakeFinding(std::move(entity), "resource", "attr.deprecated", "violation", "m", At(0));
    f.signal.service_name = "svc";
    if (!attribute.IsNull()) f.context.Set("attribute_name", std::move(attribute));
    return f;
  };
  // The repeated name counts once in the set, and the finding without the attribute is skipped.
  EXPECT_EQ(BuildIssues({resource("a", "host.arch"), resource("b", "host.arch"), resource("c", {})})[0].target_label,
            "host.arch");
  // Two distinct names keep the service label.
  EXPECT_EQ(BuildIssues({resource("a", "host.arch"), resource("b", "os.type")})[0].target_label, "svc");
  // A non-string value is shown as its JSON text.
  EXPECT_EQ(BuildIssues({resource("a", 7)})[0].target_label, "7");
}

TEST(BuildIssuesTest, IssuesOrderedBySeverityCountsThenServiceAndLabel) {
  auto span = [](std::string service, std::string name, std::string rule, std::string severity, int t) {
    Finding f = MakeFinding(service + name + rule, "span", std::move(rule), std::move(severity), "m", At(t));
    f.signal.service_name = std::move(service);
    f.signal.span_name = std::move(name);
    return f;
  };
  std::vector<Finding> findings = {
      span("b", "x", "r1", "information", 1), span("a", "y", "r1", "improvement", 1),
      span("a", "x", "r2", "violation", 1),   span("a", "x", "r1", "improvement", 1),
      span("a", "x", "r1", "information", 1),  // a second variant for a:x:r1
      span("b", "x", "r3", "information", 5), span("b", "x", "r4", "information", 9),
  };
  // Worked order: a:x:r2 has the only violation. a:x:r1 and a:y:r1 tie on one improvement, but
  // a:x:r1 has an extra information variant. The three b issues tie on counts, service and label,
  // so last_seen 9, 5, 1 decides.
  std::vector<std::string> keys;
  for (const Issue& issue : BuildIssues(findings)) keys.push_back(issue.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"span:a:r2:x", "span:a:r1:x", "span:a:r1:y", "span:b:r4:x", "span:b:r3:x",
                                            "span:b:r1:x"}));
}

TEST(SortValidationFindingsTest, OrderBySeverityServiceLabelAndTime) {
  auto f = [](std::string severity, std::string service, std::string span_name, int t) {
    Finding x = MakeFinding("e", "span", "r", std::move(severity), "m", At(t));
    x.signal.service_name = std::move(service);
    x.signal.span_name = std::move(span_name);
    return x;
  };
  // The test expects the unknown severity "custom" to sort before information, and equal severity,
  // service and label to go by time.
  std::vector<Finding> sorted = SortValidationFindings({
      f("violation", "a", "x", 0),
      f("information", "b", "x", 0),
      f("information", "a", "y", 0),
      f("information", "a", "x", 2),
      f("information", "a", "x", 1),
      f("custom", "z", "z", 0),
  });
  std::vector<std::string> got;
  for (const Finding& x : sorted) {
    // The arithmetic turns each timestamp back into the small offset given to At, as the expected
    // strings show.
    got.push_back(x.severity + "/" + x.signal.service_name + "/" + x.signal.span_name + "/" +
                  std::to_string(x.updated_at.UnixNanos() / 1'000'000'000 - 1'700'000'000));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"custom/z/z/0", "information/a/x/1", "information/a/x/2",
                                           "information/a/y/0", "information/b/x/0", "violation/a/x/0"}));
}

}  // namespace
}  // namespace kelvra::validator
