#include "dashboards/chart_program.h"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>

#include "base/case_fold.h"

namespace kelvra::dashboards {
namespace {

using re2::RE2;
using re2::StringPiece;

struct Patterns {
  // A data call with a quoted metric name, not part of a longer name.
  RE2 data{R"((?:^|[^A-Za-z0-9_.])data\(\s*'([^']+)')"};
  RE2 percentile{R"(\.percentile\(\s*pct\s*=\s*([0-9.]+)\s*\))"};
  RE2 not_group{R"((?i)\bnot\s*\()"};
  // A key and one or more quoted values; also matches every single-value call.
  RE2 filter_call{R"(filter\(\s*'([^']+)'((?:\s*,\s*'[^']*')+)\s*\))"};
  RE2 single_filter_call{R"(filter\(\s*'([^']+)'\s*,\s*'([^']*)'\s*\))"};
  RE2 quoted{R"('([^']*)')"};
};

const Patterns& P() {
  static const Patterns* patterns = new Patterns();
  return *patterns;
}

struct Match {
  size_t start = 0;
  size_t end = 0;
  std::vector<std::string_view> groups;  // the submatches, 1-based in the pattern
};

std::optional<Match> FindFirst(const RE2& re, std::string_view text, size_t from = 0) {
  const int n = re.NumberOfCapturingGroups() + 1;
  std::vector<StringPiece> sub(static_cast<size_t>(n));
  if (from > text.size() ||
      !re.Match(StringPiece(text.data(), text.size()), from, text.size(), RE2::UNANCHORED, sub.data(), n)) {
    return std::nullopt;
  }
  Match m;
  m.start = static_cast<size_t>(sub[0].data() - text.data());
  m.end = m.start + sub[0].size();
  for (size_t i = 1; i < sub.size(); ++i) m.groups.emplace_back(sub[i].data(), sub[i].size());
  return m;
}

// Successive non-overlapping matches, leftmost first. (None of the patterns
// matches empty text.)
std::vector<Match> FindAll(const RE2& re, std::string_view text) {
  std::vector<Match> out;
  size_t pos = 0;
  while (std::optional<Match> m = FindFirst(re, text, pos)) {
    pos = std::max(m->end, m->start + 1);
    out.push_back(std::move(*m));
  }
  return out;
}

// The ")" that closes the "(" at `open`, counting nested parentheses and
// ignoring those between single quotes; npos when there is none.
size_t ClosingParen(std::string_view text, size_t open) {
  int depth = 0;
  bool quoted = false;
  for (size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'') {
      quoted = !quoted;
    } else if (!quoted && c == '(') {
      ++depth;
    } else if (!quoted && c == ')' && --depth == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

std::string Aggregation(std::string_view stream, std::optional<double>* percentile) {
  if (std::optional<Match> m = FindFirst(P().percentile, stream)) {
    const std::string number(m->groups[0]);
    char* end = nullptr;
    const double v = std::strtod(number.c_str(), &end);
    if (end != number.c_str() && *end == '\0') *percentile = v;
    return "percentile";
  }
  static constexpr std::pair<std::string_view, const char*> kTokens[] = {{".sum(", "sum"},     {".mean(", "mean"},
                                                                         {".count(", "count"}, {".min(", "min"},
                                                                         {".max(", "max"},     {".last(", "last"}};
  for (const auto& [token, name] : kTokens) {
    if (stream.find(token) != std::string_view::npos) return name;
  }
  return "";
}

FilterMap::iterator FindKey(FilterMap& map, std::string_view key) {
  if (auto exact = map.find(std::string(key)); exact != map.end()) return exact;
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (EqualFold(it->first, key)) return it;
  }
  return map.end();
}

void AddValue(FilterMap& map, std::string_view key, std::string_view value) {
  auto it = FindKey(map, key);
  if (it == map.end()) it = map.emplace(std::string(key), std::vector<std::string>{}).first;
  it->second.emplace_back(value);
}

bool HasValues(FilterMap& map, std::string_view key) {
  auto it = FindKey(map, key);
  return it != map.end() && !it->second.empty();
}

void Ignore(ParsedQuery& q, std::string_view key) {
  if (HasValues(q.filters, key)) return;
  for (const std::string& k : q.ignored_filters) {
    if (EqualFold(k, key)) return;
  }
  q.ignored_filters.emplace_back(key);
}

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Whether the text before a call ends with the word "not" followed only by
// white space and "(" (the pattern \bnot\s*(?:\(\s*)*$, read backwards).
bool EndsWithNot(std::string_view before) {
  size_t end = before.size();
  while (end > 0 && std::string_view(" \t\n\f\r(").find(before[end - 1]) != std::string_view::npos) --end;
  if (end < 3) return false;
  const std::string_view word = before.substr(end - 3, 3);
  if (std::tolower(static_cast<unsigned char>(word[0])) != 'n' ||
      std::tolower(static_cast<unsigned char>(word[1])) != 'o' ||
      std::tolower(static_cast<unsigned char>(word[2])) != 't') {
    return false;
  }
  return end == 3 || !IsWordChar(before[end - 4]);
}

bool Usable(std::string_view value) { return !value.empty() && value.find("${") == std::string_view::npos; }

struct NotGroup {
  size_t open;  // its "("
  size_t end;   // its ")", or the end of the span
  bool compound;
};

// Returns false (with q.parse_error set) for programs too large to preview.
bool CollectFilters(std::string_view span, ParsedQuery& q) {
  std::vector<Match> not_groups = FindAll(P().not_group, span);
  std::vector<Match> calls = FindAll(P().filter_call, span);
  // Each negated group is scanned to its end: bounding their number bounds
  // the work a hostile program can ask for.
  if (not_groups.size() > kMaxNotGroups || calls.size() > kMaxFilterCalls) {
    q.parse_error = kTooManyConditions;
    return false;
  }
  std::vector<NotGroup> groups;
  for (const Match& m : not_groups) {
    const size_t open = m.end - 1;
    size_t end = ClosingParen(span, open);
    if (end == std::string_view::npos) end = span.size();
    const std::string_view inside = span.substr(open, end - open);
    groups.push_back({open, end, FindAll(P().single_filter_call, inside).size() > 1});
  }

  // The multi-value pattern matches single-value calls as well, so every
  // filter call is read here: template and empty values are never applied,
  // negated or not; a key left with no usable value is listed as ignored.
  for (const Match& call : calls) {
    const std::string_view key = call.groups[0];
    bool negated = EndsWithNot(span.substr(0, call.start));
    bool in_compound = false;
    for (const NotGroup& g : groups) {
      if (call.start >= g.open && call.start <= g.end) {
        negated = true;
        in_compound = in_compound || g.compound;
      }
    }
    if (negated && in_compound) {
      Ignore(q, key);  // a negated condition over several keys cannot be applied per key
      continue;
    }
    bool any = false;
    for (const Match& v : FindAll(P().quoted, call.groups[1])) {
      const std::string_view value = v.groups[0];
      if (!Usable(value)) continue;
      AddValue(negated ? q.negated_filters : q.filters, key, value);
      any = true;
    }
    if (!any) Ignore(q, key);
  }

  std::erase_if(q.ignored_filters, [&](const std::string& key) { return HasValues(q.filters, key); });
  return true;
}

}  // namespace

ParsedQuery ParseProgramText(std::string_view text) {
  ParsedQuery q;
  if (text.size() > kMaxProgramBytes) {
    q.parse_error = kProgramTooLong;
    return q;
  }
  const std::optional<Match> data = FindFirst(P().data, text);
  if (!data) {
    q.parse_error = kNoDataCall;
    return q;
  }
  q.metric_name = std::string(data->groups[0]);

  const size_t open = text.find("data(", data->start) + 4;
  const size_t close = ClosingParen(text, open);
  const std::string_view filter_span =
      close == std::string_view::npos ? text : text.substr(data->start, close + 1 - data->start);

  const std::optional<Match> next = FindFirst(P().data, text, data->end);
  const std::string_view stream = text.substr(data->start, (next ? next->start : text.size()) - data->start);
  q.aggregation = Aggregation(stream, &q.percentile);

  if (!CollectFilters(filter_span, q)) {
    // Nothing half-parsed is applied.
    ParsedQuery refused;
    refused.metric_name = std::move(q.metric_name);
    refused.parse_error = std::move(q.parse_error);
    return refused;
  }
  return q;
}

void WriteJson(json::Writer& w, const ParsedQuery& q) {
  const auto write_map = [&](std::string_view key, const FilterMap& map) {
    if (map.empty()) return;
    w.Key(key);
    w.BeginObject();
    for (const auto& [k, values] : map) {
      w.Key(k);
      w.BeginArray();
      for (const std::string& v : values) w.String(v);
      w.EndArray();
    }
    w.EndObject();
  };
  w.BeginObject();
  w.FieldOmitEmpty("metricName", q.metric_name);
  write_map("filters", q.filters);
  write_map("negatedFilters", q.negated_filters);
  if (!q.ignored_filters.empty()) {
    w.Key("ignoredFilters");
    w.BeginArray();
    for (const std::string& k : q.ignored_filters) w.String(k);
    w.EndArray();
  }
  w.FieldOmitEmpty("aggregation", q.aggregation);
  if (q.percentile) w.Field("percentile", *q.percentile);
  w.FieldOmitEmpty("parseError", q.parse_error);
  w.EndObject();
}

}  // namespace kelvra::dashboards
