/*
 * Turns the decoded findings and anti-patterns into display strings, and computes the
 * instrumentation score with its breakdown by component. ScoreReport reads has_spans, has_metrics,
 * has_logs, gaps and anti_patterns from the Report, so those must be filled first, as Build does.
 * Finding costs and readiness rows come straight from the file. Status and severity strings are
 * compared trimmed and lower-cased.
 */
#include "audit/score.h"

#include <algorithm>
#include <cstdint>

#include "base/strings.h"

namespace kelvra::audit {
namespace {

constexpr double kSignalPoints = 15;
constexpr double kReadinessPoints = 25;
constexpr double kFindingsPoints = 20;
constexpr double kAntiPatternPoints = 10;
constexpr double kAntiPatternCost = 5;

// Only these three statuses count. Anything else, such as done or implemented, is treated as
// resolved, so it neither costs points nor appears as a gap.
bool IsUnresolved(std::string_view status) {
  const std::string s = ToLowerAscii(TrimSpace(status));
  return s == "proposed" || s == "approved" || s == "in_progress";
}

double SeverityCost(std::string_view severity) {
  const std::string s = ToLowerAscii(TrimSpace(severity));
  if (s == "critical") return 8;
  if (s == "high") return 5;
  if (s == "low") return 1;
  if (s == "info") return 0;
  return 3;  // "medium" and anything unknown
}

// Trimmed and lower-cased, so " Partial " gives 0.5; any other value, including empty, gives 0.
double ReadinessFraction(std::string_view status) {
  const std::string s = ToLowerAscii(TrimSpace(status));
  if (s == "covered") return 1;
  if (s == "partial") return 0.5;
  return 0;
}

// Two decimals, halves rounded up (all shown values are non-negative).
double Round2(double v) { return static_cast<double>(static_cast<int64_t>(v * 100 + 0.5)) / 100; }

// Picks the singular only for exactly one: "1 anti-pattern", but "0 anti-patterns".
std::string Counted(size_t n, const char* singular, const char* plural) {
  return StrFormat("%zu %s", n, n == 1 ? singular : plural);
}

// Each signal is all or nothing: 15 of 15 when present, 0 otherwise.
Component SignalComponent(const char* label, bool present) {
  return {label, present ? kSignalPoints : 0, kSignalPoints, present ? "present" : "none detected"};
}

}  // namespace

std::vector<std::string> UnresolvedGaps(const std::vector<Finding>& findings) {
  std::vector<std::string> gaps;
  for (const Finding& f : findings) {
    if (!IsUnresolved(f.status)) continue;
    // The text falls back from title to gap to the id itself, and a finding with none of the three
    // is dropped. Id F3 with no title or gap gives "F3 — F3"; a title with no id gives just the
    // title.
    const std::string_view id = TrimSpace(f.id);
    std::string_view text = TrimSpace(f.title);
    if (text.empty()) text = TrimSpace(f.gap);
    if (text.empty()) text = id;
    if (text.empty()) continue;
    gaps.push_back(id.empty() ? std::string(text) : std::string(id) + " \u2014 " + std::string(text));
  }
  return gaps;
}

std::vector<std::string> AntiPatternTexts(const std::vector<json::Value>& anti_patterns) {
  std::vector<std::string> texts;
  for (const json::Value& item : anti_patterns) {
    if (item.IsString()) {
      if (std::string_view t = TrimSpace(item.AsString()); !t.empty()) texts.emplace_back(t);
      continue;
    }
    if (!item.IsObject()) continue;
    // Keys are tried in this order and the first non-blank string wins. Non-string values are
    // skipped, so {title:5, issue:"", description:"d"} yields "d". Objects without such text, and
    // numbers, arrays and null, add nothing.
    for (const char* key : {"title", "issue", "description", "detail", "name"}) {
      const json::Value* v = item.AsObject().Find(key);
      if (v == nullptr || !v->IsString()) continue;
      if (std::string_view t = TrimSpace(v->AsString()); !t.empty()) {
        texts.emplace_back(t);
        break;
      }
    }
  }
  return texts;
}

void ScoreReport(const ReportFile& file, Report& report) {
  std::vector<Component> components = {SignalComponent("Spans", report.has_spans),
                                       SignalComponent("Metrics", report.has_metrics),
                                       SignalComponent("Logs", report.has_logs)};
  double coverage = components[0].earned + components[1].earned + components[2].earned;
  double coverage_max = 3 * kSignalPoints;

  // Readiness counts only when rows exist, which is why the coverage maximum is 45 without rows
  // and 70 with them.
  if (!file.readiness.empty()) {
    double sum = 0;
    size_t covered = 0;
    for (const ReadinessRow& row : file.readiness) {
      const double fraction = ReadinessFraction(row.status);
      sum += fraction;
      if (fraction == 1) ++covered;
    }
    // The mean fraction times 25: rows covered, partial and other give 1.5 of 3, so 12.5 points.
    const double earned = sum * kReadinessPoints / static_cast<double>(file.readiness.size());
    components.push_back(
        {"Incident readiness", earned, kReadinessPoints,
         Counted(covered, "area covered", "areas covered") + StrFormat(" of %zu", file.readiness.size())});
    coverage += earned;
    coverage_max += kReadinessPoints;
  }

  double cost = 0;
  for (const Finding& f : file.findings) {
    // The sum is clamped so the component stays between 0 and 20; three unresolved criticals cost
    // 24 and leave 0.
    if (IsUnresolved(f.status)) cost += SeverityCost(f.severity);
  }
  const double findings = std::clamp(kFindingsPoints - cost, 0.0, kFindingsPoints);
  components.push_back({"Findings", findings, kFindingsPoints, StrFormat("%zu unresolved", report.gaps.size())});

  // Each anti-pattern costs 5, so two or more bring this to 0.
  const double anti =
      std::clamp(kAntiPatternPoints - kAntiPatternCost * static_cast<double>(report.anti_patterns.size()), 0.0,
                 kAntiPatternPoints);
  components.push_back({"Anti-patterns", anti, kAntiPatternPoints,
                        Counted(report.anti_patterns.size(), "anti-pattern", "anti-patterns")});

  const double quality_max = kFindingsPoints + kAntiPatternPoints;
  // The score uses the unrounded parts and rounds half up to a whole percentage: 45 + 12.5 + 30 =
  // 87.5 of 100 gives 88.
  report.score = static_cast<int64_t>(0.5 + (coverage + findings + anti) * 100 / (coverage_max + quality_max));
  // Rounding to two decimals happens only after the score is taken, so a readiness of 16.666...
  // shows as 16.67 while the score used the exact value.
  for (Component& c : components) c.earned = Round2(c.earned);
  report.breakdown.coverage = Round2(coverage);
  report.breakdown.coverage_max = coverage_max;
  report.breakdown.quality = Round2(findings + anti);
  report.breakdown.quality_max = quality_max;
  report.breakdown.components = std::move(components);
}

}  // namespace kelvra::audit
