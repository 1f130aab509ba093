// Reading, checking and scoring reports, through Build on a scratch
// workspace (no git, nothing changed after the report).

#include <gtest/gtest.h>

#include <string>

#include "audit/resolver.h"
#include "json/writer.h"
#include "workspace/test_tree.h"

namespace kelvra::audit {
namespace {

using workspace::testing::TestTree;

// A usable report; `members` replaces or adds top-level members (raw JSON,
// with a leading comma).
std::string ReportJson(const std::string& current, const std::string& findings, const std::string& members = "") {
  // Schema 2 with a Partial status, so the report passes validation. current and findings are
  // spliced in as raw JSON, and extra members land after findings, before the closing brace.
  return R"({"schema_version":2,"kind":"otel-audit",)"
         R"("meta":{"service_name":"checkout","status":"Partial","language":"go","date":"2025-01-02"},)"
         R"("current_instrumentation":)" +
         current + R"(,"findings":)" + findings + members + "}";
}

// A fresh workspace with the default path for each call; the Report is returned by value, so the
// tree may be removed on return.
Report BuildFrom(const std::string& json) {
  TestTree tree;
  tree.Write(".observe/otel-audit.json", json);
  return Resolver(Config{tree.root(), ""}).Build();
}

std::string ComponentsText(const Report& r) {
  std::string out;
  // This dereferences the breakdown's components, so it is used only on available reports.
  for (const Component& c : *r.breakdown.components) {
    out += c.label + "=" + json::FormatDouble(c.earned) + "/" + json::FormatDouble(c.max) + " (" + c.detail + "); ";
  }
  return out;
}

TEST(ScoreTest, Table) {
  // In the first case metrics "[{}]" counts as present and logs "[]" as absent; an empty
  // current_instrumentation "{}" leaves all three signals absent.
  struct Case {
    const char* name;
    std::string json;
    int64_t score;
    // Findings cost 8 for critical F1, 3 for F2's unknown severity (its " In_Progress " still
    // counts), 0 for info F4, and nothing for F3, which is done, leaving 9. Only "log spam" and
    // "n+1" survive as anti-patterns, and two cost all 10.
    double coverage, coverage_max, quality;
    // The clamped case costs 8 + 8 + 5 = 21, more than 20, so findings give 0; one anti-pattern
    // leaves 5.
    std::string components;
  } cases[] = {
      {"signals only", ReportJson(R"({"spans":[1],"metrics":[{}],"logs":[]})", "[]"), 80, 30, 45, 30,
       "Spans=15/15 (present); Metrics=15/15 (present); Logs=0/15 (none detected); Findings=20/20 (0 unresolved); "
       "Anti-patterns=10/10 (0 anti-patterns); "},
      {"readiness rows",
       ReportJson(R"({"spans":["a"],"metrics":["b"],"logs":["c"],"incident_readiness":[)"
                  R"({"area":"a","status":"covered"},{"area":"b","status":" Partial "},{"area":"c","status":"no"}]})",
                  "[]"),
       88, 57.5, 70, 30,
       "Spans=15/15 (present); Metrics=15/15 (present); Logs=15/15 (present); "
       "Incident readiness=12.5/25 (1 area covered of 3); Findings=20/20 (0 unresolved); "
       "Anti-patterns=10/10 (0 anti-patterns); "},
      {"thirds round to two decimals",
       ReportJson(R"({"incident_readiness":[{"status":"covered"},{"status":"covered"},{"status":"x"}]})", "[]"), 47,
       16.67, 70, 30,
       "Spans=0/15 (none detected); Metrics=0/15 (none detected); Logs=0/15 (none detected); "
       "Incident readiness=16.67/25 (2 areas covered of 3); Findings=20/20 (0 unresolved); "
       "Anti-patterns=10/10 (0 anti-patterns); "},
      {"unresolved findings cost by severity",
       ReportJson(R"({"spans":[1]})",
                  R"([{"id":"F1","title":"No traces","severity":"critical","status":"proposed"},)"
                  R"({"id":"F2","severity":"weird","status":" In_Progress "},)"
                  R"({"id":"F3","severity":"critical","status":"done"},)"
                  R"({"id":"F4","severity":"info","status":"approved"}])",
                  R"(,"anti_patterns":["log spam",{"title":" "},{"issue":"n+1"},7,"  "])"),
       32, 15, 45, 9,
       "Spans=15/15 (present); Metrics=0/15 (none detected); Logs=0/15 (none detected); "
       "Findings=9/20 (3 unresolved); Anti-patterns=0/10 (2 anti-patterns); "},
      {"costs beyond the points clamp to 0",
       ReportJson("{}",
                  R"([{"id":"a","severity":"critical","status":"proposed"},)"
                  R"({"id":"b","severity":"critical","status":"proposed"},)"
                  R"({"id":"c","severity":"high","status":"proposed"}])",
                  R"(,"anti_patterns":[{"name":"x"}])"),
       7, 0, 45, 5,
       "Spans=0/15 (none detected); Metrics=0/15 (none detected); Logs=0/15 (none detected); "
       "Findings=0/20 (3 unresolved); Anti-patterns=5/10 (1 anti-pattern); "},
  };
  // Scores: signals only is 60 of 75 = 80; the thirds case totals 46.67 of 100, giving 47; the
  // costly case is 15 + 9 + 0 = 24 of 75 = 32; the clamped case is 5 of 75 = 6.67, giving 7.
  for (const Case& c : cases) {
    const Report r = BuildFrom(c.json);
    ASSERT_TRUE(r.available) << c.name << ": " << r.message;
    EXPECT_EQ(r.score, c.score) << c.name;
    EXPECT_EQ(r.breakdown.coverage, c.coverage) << c.name;
    EXPECT_EQ(r.breakdown.coverage_max, c.coverage_max) << c.name;
    EXPECT_EQ(r.breakdown.quality, c.quality) << c.name;
    // quality_max is 30 in every case, since findings and anti-patterns always count.
    EXPECT_EQ(r.breakdown.quality_max, 30) << c.name;
    EXPECT_EQ(ComponentsText(r), c.components) << c.name;
  }
}

TEST(ScoreTest, GapsAntiPatternsAndRecommendations) {
  const Report r = BuildFrom(ReportJson(
      "{}",
      R"([{"id":" F1 ","title":" Add spans ","gap":"g","status":"proposed"},)"
      R"({"id":"F2","gap":" only a gap ","status":"approved"},)"
      R"({"id":"F3","status":"in_progress"},)"
      R"({"title":"No id","status":"proposed"},)"
      R"({"status":"proposed"},)"
      R"({"id":"F6","title":"resolved","status":"implemented"}])",
      R"(,"anti_patterns":[" a ",{"title":5,"issue":"","description":"d","name":"n"},{"detail":"x"},[],null],)"
      R"("recommendation":["Add metrics","Sample less"])"));
  // Six findings give four gaps: F1 trimmed with its title, F2 falling back to its gap, F3 to its
  // own id, and the untitled one shown bare without an id. The finding with no text at all and the
  // implemented F6 drop out.
  ASSERT_TRUE(r.available) << r.message;
  EXPECT_EQ(r.gaps, (std::vector<std::string>{"F1 \u2014 Add spans", "F2 \u2014 only a gap", "F3 \u2014 F3", "No id"}));
  // The object's first non-blank string among the tried keys is description "d"; the empty array
  // and null add nothing.
  EXPECT_EQ(r.anti_patterns, (std::vector<std::string>{"a", "d", "x"}));
  // The report's "recommendation" member fills recommendations.
  EXPECT_EQ(r.recommendations, (std::vector<std::string>{"Add metrics", "Sample less"}));
  EXPECT_EQ(r.service_name, "checkout");
  EXPECT_EQ(r.language, "go");
  EXPECT_EQ(r.generated_at, "2025-01-02");
  EXPECT_EQ(r.status, "Partial");
}

TEST(ScoreTest, UnusableReports) {
  // Only a validation failure gets this wrapper; decoding failures below use the "not valid JSON"
  // message instead.
  const std::string prefix = "Instrumentation report at otel-audit.json is not a usable $otel-audit report: ";
  const std::string suffix = ". Re-run $otel-audit.";
  // The first case has every required part except kind, showing kind is checked before the rest.
  // schema_version 0 reads as missing, and status must be one of three exact capitalisations,
  // though surrounding spaces are accepted.
  struct Case {
    // A null current_instrumentation still counts as the key being present, so that case gets past
    // it and reports the missing findings.
    std::string json;
    std::string message;
  } cases[] = {
      {R"({"schema_version":1,"meta":{"service_name":"s","status":"Pass"},"current_instrumentation":{},"findings":[]})",
       prefix + "missing kind" + suffix},
      {R"({"kind":"audit","schema_version":1})", prefix + R"(kind is "audit", not "otel-audit")" + suffix},
      {R"({"kind":"otel-audit","schema_version":0})", prefix + "missing schema_version" + suffix},
      {R"({"kind":"otel-audit","schema_version":3})",
       prefix + "unsupported schema_version 3 (expected 2 or lower)" + suffix},
      {R"({"kind":"otel-audit","schema_version":1,"meta":{"service_name":"  "}})",
       prefix + "missing meta.service_name" + suffix},
      {R"({"kind":"otel-audit","schema_version":1,"meta":{"service_name":"s","status":"pass"}})",
       prefix + R"(meta.status is "pass", expected Pass, Partial, or Blocked)" + suffix},
      {R"({"kind":"otel-audit","schema_version":1,"meta":{"service_name":"s","status":" Blocked "},"findings":[]})",
       prefix + "missing current_instrumentation" + suffix},
      {R"({"kind":"otel-audit","schema_version":2,"meta":{"service_name":"s","status":"Pass"},)"
       R"("current_instrumentation":null})",
       prefix + "missing findings" + suffix},
      {R"({"kind":"otel-audit",)", "Instrumentation report at otel-audit.json is not valid JSON: invalid JSON: "},
      {R"({"kind":"otel-audit","schema_version":"2"})",
       "Instrumentation report at otel-audit.json is not valid JSON: schema_version: expected an integer"},
      {R"({"kind":"otel-audit","findings":[{"id":1}]})",
       "Instrumentation report at otel-audit.json is not valid JSON: findings[0].id: expected a string"},
      {"[1,2]", "Instrumentation report at otel-audit.json is not valid JSON: the report is not a JSON object"},
  };
  // Messages are compared by prefix because the syntax error's own text follows "invalid JSON: ".
  for (const Case& c : cases) {
    const Report r = BuildFrom(c.json);
    EXPECT_FALSE(r.available) << c.json;
    EXPECT_EQ(r.message.substr(0, c.message.size()), c.message) << c.json;
    EXPECT_EQ(r.source, "otel-audit.json");
    // An unusable report keeps the defaults: score 0, no components and no gaps.
    EXPECT_EQ(r.score, 0);
    EXPECT_FALSE(r.breakdown.components.has_value());
    EXPECT_TRUE(r.gaps.empty());
  }
}

TEST(ScoreTest, JsonForm) {
  // A default Report writes components as null and every count and list as zero or empty.
  Report unavailable;
  unavailable.source = "otel-audit.json";
  unavailable.message = "No instrumentation report found at otel-audit.json. Run $otel-audit to generate it.";
  std::string out;
  json::Writer w(out);
  WriteJson(w, unavailable);
  EXPECT_EQ(out, R"({"available":false,"source":"otel-audit.json","message":"No instrumentation report found at )"
                 R"(otel-audit.json. Run $otel-audit to generate it.","stale":false,"hasHtmlReport":false,"score":0,)"
                 R"("breakdown":{"coverage":0,"coverageMax":0,"quality":0,"qualityMax":0,"components":null},)"
                 R"("hasSpans":false,"hasMetrics":false,"hasLogs":false,"gapCount":0,"antiPatternCount":0,)"
                 R"("recommendationCount":0,"gaps":[],"antiPatterns":[],"recommendations":[]})");

  // One unresolved finding without a severity costs the medium 3, so findings give 17; 15 + 17 +
  // 10 = 42 of 75 gives 56.
  const Report r = BuildFrom(
      ReportJson(R"({"spans":[1]})", R"([{"id":"F1","title":"t","status":"proposed"}])", R"(,"recommendation":["r"])"));
  out.clear();
  json::Writer w2(out);
  WriteJson(w2, r);
  EXPECT_EQ(out, R"({"available":true,"source":"otel-audit.json","serviceName":"checkout","language":"go",)"
                 R"("generatedAt":"2025-01-02","status":"Partial","stale":false,"hasHtmlReport":false,"score":56,)"
                 R"("breakdown":{"coverage":15,"coverageMax":45,"quality":27,"qualityMax":30,"components":[)"
                 R"({"label":"Spans","earned":15,"max":15,"detail":"present"},)"
                 R"({"label":"Metrics","earned":0,"max":15,"detail":"none detected"},)"
                 R"({"label":"Logs","earned":0,"max":15,"detail":"none detected"},)"
                 R"({"label":"Findings","earned":17,"max":20,"detail":"1 unresolved"},)"
                 R"({"label":"Anti-patterns","earned":10,"max":10,"detail":"0 anti-patterns"}]},)"
                 R"("hasSpans":true,"hasMetrics":false,"hasLogs":false,"gapCount":1,"antiPatternCount":0,)"
                 R"("recommendationCount":1,"gaps":["F1 )"
                 "\u2014"
                 R"( t"],"antiPatterns":[],"recommendations":["r"]})");
}

}  // namespace
}  // namespace kelvra::audit
