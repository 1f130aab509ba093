/*
 * Groups findings into issues keyed by IssueKey. BuildIssues makes one pass: the first finding for
 * a key creates the issue, and later findings fold into it (highest severity, earliest first_seen,
 * newest message, distinct entity keys). A second pass then re-sorts each issue's findings with
 * SortValidationFindings, counts distinct variants by FindingVariantKey and refines the label with
 * DisplayTarget. Both of these need the complete findings list, so they can only run after
 * grouping. Issues are finally ordered by IssueBefore.
 */
#include "validator/issues.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/case_fold.h"
#include "json/writer.h"

namespace kelvra::validator {
namespace {

// Joins the parts of a variant key, so "a"+"bc" and "ab"+"c" give different keys as long as no
// part contains this character.
constexpr char kUnitSeparator = '\x1f';

// Strings as they are; any other value as its JSON text.
std::string ContextValueText(const json::Value& v) { return v.IsString() ? v.AsString() : json::ToJson(v); }

// The separator goes between parts, not after the last. Empty parts still get their separator, so
// Join({"resource", "", "r"}, ':') is "resource::r".
std::string Join(std::initializer_list<std::string_view> parts, char sep) {
  std::string out;
  bool first = true;
  for (std::string_view p : parts) {
    if (!first) out += sep;
    first = false;
    out += p;
  }
  return out;
}

// For "log" issues labelled "Log records": the one body all findings with a
// body share; for "resource" issues: the one attribute name they name.
std::string DisplayTarget(const Issue& issue) {
  // Only the generic "Log records" label is refined. Findings with an empty body are skipped, and
  // two different non-empty bodies fall back to the label.
  if (issue.signal_type == "log" && issue.target_label == "Log records") {
    std::string body;
    for (const Finding& f : issue.findings) {
      if (f.signal.log_body.empty()) continue;
      if (body.empty()) {
        body = f.signal.log_body;
      } else if (body != f.signal.log_body) {
        return issue.target_label;
      }
    }
    return body.empty() ? issue.target_label : body;
  }
  // Names go into a set, so repeats count once. Exactly one distinct non-empty name replaces the
  // label; none or several keep it.
  if (issue.signal_type == "resource") {
    std::set<std::string> names;
    for (const Finding& f : issue.findings) {
      const json::Value* v = f.context.Find("attribute_name");
      if (v == nullptr) continue;
      std::string text = ContextValueText(*v);
      if (!text.empty()) names.insert(std::move(text));
    }
    if (names.size() == 1) return *names.begin();
  }
  return issue.target_label;
}

// Issues with more violations come first, then more improvements, then more informations, then
// more variants. Remaining ties go alphabetically by service and label, with the most recently
// seen first.
bool IssueBefore(const Issue& a, const Issue& b) {
  if (a.violation_count != b.violation_count) return a.violation_count > b.violation_count;
  if (a.improvement_count != b.improvement_count) return a.improvement_count > b.improvement_count;
  if (a.information_count != b.information_count) return a.information_count > b.information_count;
  if (a.count != b.count) return a.count > b.count;
  if (a.service_name != b.service_name) return a.service_name < b.service_name;
  if (a.target_label != b.target_label) return a.target_label < b.target_label;
  return a.last_seen > b.last_seen;
}

// A finding whose variant key was already seen adds nothing, so the same advice on three entities
// counts 1. A severity other than the three named raises count but no per-severity counter.
void CountVariants(Issue& issue) {
  std::unordered_set<std::string> seen;
  for (const Finding& f : issue.findings) {
    if (!seen.insert(FindingVariantKey(f)).second) continue;
    ++issue.count;
    if (f.severity == kSeverityViolation) ++issue.violation_count;
    if (f.severity == kSeverityImprovement) ++issue.improvement_count;
    if (f.severity == kSeverityInformation) ++issue.information_count;
  }
}

}  // namespace

std::string NormalizeSignalType(std::string_view type) {
  // Lowering happens first, so "Span_Event" also becomes "span".
  std::string t = ToLowerText(type);
  return t == "span_event" ? "span" : t;
}

bool IsBodySpecificLogRule(const Finding& f) {
  if (NormalizeSignalType(f.signal.type) != "log") return false;
  // Rule id, message and every context key and value are joined and lowered, so a word anywhere
  // counts; a context value "Message" matches "message". Because "body" is itself in the list, any
  // text holding "log body" or "log.body" already matches on "body".
  std::string text = f.rule_id + " " + f.message;
  for (const auto& [key, value] : f.context) {
    text += ' ';
    text += key;
    text += ' ';
    text += ContextValueText(value);
  }
  text = ToLowerText(text);
  for (std::string_view word : {"log body", "log.body", "body", "message"}) {
    if (text.find(word) != std::string::npos) return true;
  }
  return false;
}

std::string IssueKey(const Finding& f) {
  const SignalRef& s = f.signal;
  const std::string type = NormalizeSignalType(s.type);
  if (type == "log") {
    // Body-specific log rules also key on the body, so the same rule on different bodies forms
    // separate issues; other log findings group by service, scope and rule alone.
    if (IsBodySpecificLogRule(f)) return Join({"log", s.service_name, s.scope_name, f.rule_id, s.log_body}, ':');
    return Join({"log", s.service_name, s.scope_name, f.rule_id}, ':');
  }
  // Span keys use the span name but not the scope.
  if (type == "span") return Join({"span", s.service_name, f.rule_id, s.span_name}, ':');
  // All advice on one metric of one service and scope is one issue.
  if (type == "metric") return Join({"metric", s.service_name, s.scope_name, s.metric_name}, ':');
  // Resource issues key on service and rule only.
  if (type == "resource") return Join({"resource", s.service_name, f.rule_id}, ':');
  // Other types append their target label, which for them is FormatSignalLabel:
  // "profile:svc:lib:r:Profile".
  return Join({type, s.service_name, s.scope_name, f.rule_id, IssueTargetLabel(f)}, ':');
}

std::string IssueTargetLabel(const Finding& f) {
  const SignalRef& s = f.signal;
  const std::string type = NormalizeSignalType(s.type);
  // Log labels fall back from the body (for body-specific rules only) to service, then scope, then
  // the generic "Log records" that DisplayTarget may later replace.
  if (type == "log") {
    if (IsBodySpecificLogRule(f) && !s.log_body.empty()) return s.log_body;
    if (!s.service_name.empty()) return s.service_name + " logs";
    if (!s.scope_name.empty()) return s.scope_name + " logs";
    return "Log records";
  }
  if (type == "span") return s.span_name.empty() ? "Unnamed span" : s.span_name;
  if (type == "metric") return s.metric_name.empty() ? "Unnamed metric" : s.metric_name;
  if (type == "resource") return s.service_name.empty() ? "Resource" : s.service_name;
  return FormatSignalLabel(s);
}

std::string FormatSignalLabel(const SignalRef& s) {
  const std::string type = NormalizeSignalType(s.type);
  if (type == "log") return s.log_body.empty() ? "log" : s.log_body;
  if (type == "span") {
    if (!s.span_name.empty()) return s.span_name;
    return s.span_id.empty() ? "span" : s.span_id;
  }
  if (type == "metric") return s.metric_name.empty() ? "metric" : s.metric_name;
  if (type == "resource") return s.service_name.empty() ? "resource" : s.service_name;
  // Unknown types keep their raw spelling rather than the lowered one, so "Profile" stays
  // "Profile"; an empty type gives "signal".
  return s.type.empty() ? "signal" : s.type;
}

std::string FindingVariantKey(const Finding& f) {
  std::string key = f.severity;
  key += kUnitSeparator;
  key += f.rule_id;
  key += kUnitSeparator;
  key += f.message;
  // The context map keeps its keys sorted.
  for (const auto& [name, value] : f.context) {
    key += kUnitSeparator;
    key += name;
    key += '=';
    key += ContextValueText(value);
  }
  return key;
}

// Labels are computed once per finding and sorted alongside pointers into findings. The pointers
// stay valid because findings is not resized before the final moves. std::sort is not stable, so
// findings equal on all four keys may come out in any order.
std::vector<Finding> SortValidationFindings(std::vector<Finding> findings) {
  struct Keyed {
    int rank;
    std::string label;
    Finding* finding;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(findings.size());
  for (Finding& f : findings) keyed.push_back({SeverityRank(f.severity), FormatSignalLabel(f.signal), &f});
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    // Lower severity rank sorts first.
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.finding->signal.service_name != b.finding->signal.service_name) {
      return a.finding->signal.service_name < b.finding->signal.service_name;
    }
    if (a.label != b.label) return a.label < b.label;
    return a.finding->updated_at < b.finding->updated_at;
  });
  std::vector<Finding> out;
  out.reserve(findings.size());
  for (Keyed& k : keyed) out.push_back(std::move(*k.finding));
  return out;
}

std::vector<Issue> BuildIssues(const std::vector<Finding>& findings) {
  std::vector<Issue> issues;
  std::vector<std::unordered_set<std::string>> entity_keys;
  std::unordered_map<std::string, size_t> index_by_key;
  for (const Finding& f : findings) {
    std::string key = IssueKey(f);
    // try_emplace records issues.size() as the index only for a new key; entity_keys grows in step
    // with issues, so both share that index.
    auto [it, fresh] = index_by_key.try_emplace(key, issues.size());
    if (fresh) {
      Issue issue;
      issue.key = std::move(key);
      issue.severity = f.severity;
      issue.message = f.message;
      issue.signal_type = NormalizeSignalType(f.signal.type);
      issue.target_label = IssueTargetLabel(f);
      issue.service_name = f.signal.service_name;
      issue.scope_name = f.signal.scope_name;
      issue.first_seen = issue.last_seen = f.updated_at;
      issue.findings.push_back(f);
      issue.affected_entity_count = 1;
      issues.push_back(std::move(issue));
      entity_keys.push_back({f.entity_key});
      continue;
    }
    Issue& issue = issues[it->second];
    issue.findings.push_back(f);
    // Only a strictly higher rank replaces the severity, so on equal rank the first one stays.
    if (SeverityRank(f.severity) > SeverityRank(issue.severity)) issue.severity = f.severity;
    if (f.updated_at < issue.first_seen) issue.first_seen = f.updated_at;
    // Using >= lets a later finding with the same timestamp supply the message, so the newest
    // message wins and input order breaks ties.
    if (f.updated_at >= issue.last_seen) {
      issue.last_seen = f.updated_at;
      issue.message = f.message;
    }
    auto& keys = entity_keys[it->second];
    keys.insert(f.entity_key);
    // This counts distinct entity keys, unlike count, which CountVariants fills with distinct
    // variants.
    issue.affected_entity_count = static_cast<int64_t>(keys.size());
  }
  for (Issue& issue : issues) {
    issue.findings = SortValidationFindings(std::move(issue.findings));
    CountVariants(issue);
    issue.target_label = DisplayTarget(issue);
  }
  std::sort(issues.begin(), issues.end(), IssueBefore);
  return issues;
}

}  // namespace kelvra::validator
