#pragma once
// The JSON lines of the live check: one line per checked sample, its advice
// nested where it applies, and the closing statistics line.
//
// A sample line has one top-level key naming its kind:
//
//   {"span":{"trace_id":"..","span_id":"..","parent_span_id":"..","name":"GET /users","kind":"SERVER",
//            "resource":{"service_name":"shop"},"scope":{"name":"..","version":".."},
//            "attributes":[{"name":"http.method","value":"GET","live_check_result":{"all_advice":[
//              {"id":"deprecated_attribute","level":"violation","message":"..",
//               "context":{"attribute_name":"http.method","attribute_value":"GET",...},
//               "signal_type":"span","signal_name":"GET /users"}],"highest_advice_level":"violation"}}],
//            "events":[{"name":"..","attributes":[..]}],"links":[{"trace_id":"..","span_id":"..","attributes":[..]}]}}
//   {"log":{"trace_id":"..","span_id":"..","severity_number":9,"severity_text":"INFO","body":"..",
//           "resource":{..},"scope":{..},"attributes":[..]}}
//   {"metric":{"name":"..","unit":"..","instrument":"histogram","resource":{..},"scope":{..},
//              "data_points":[{"attributes":[..]}],"live_check_result":{..}}}
//   {"resource":{"resource_attributes":[..],"live_check_result":{..}}}
//
// An object carries "live_check_result" only when it has advice of its own;
// a reader collects the advice of a sample by walking it. Advice about
// event attributes has the signal type "span_event" and the event's name;
// about resources "resource" with no name. Empty ids, names and bodies are
// left out. Quoted values are cut (QuotedValue), names to 1 KiB, a body to
// 16 KiB; once a line passes 1 MiB, further list entries are left out and
// counted in "attributes_omitted", "events_omitted", "links_omitted" or
// "data_points_omitted".
//
// The statistics line has exactly the keys total_entities, total_advisories,
// no_advice_count, advice_level_counts, highest_advice_level_counts and
// total_entities_by_type. An entity is one sample line.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json/writer.h"
#include "records/records.h"
#include "weaver/rules.h"

namespace kelvra::weaver {

struct CheckStats {
  uint64_t total_entities = 0;
  uint64_t total_advisories = 0;
  uint64_t no_advice_count = 0;
  std::map<std::string, uint64_t> advice_level_counts;
  std::map<std::string, uint64_t> highest_advice_level_counts;
  std::map<std::string, uint64_t> total_entities_by_type;

  void Merge(const CheckStats& other);
};

// The statistics line, with its line break. The level maps always hold all
// three levels.
std::string StatsLine(const CheckStats& stats);

// The advice written inside one sample.
struct AdviceTally {
  uint64_t count = 0;
  uint64_t by_level[4] = {0, 0, 0, 0};  // indexed by AdviceLevel
  int highest = 0;

  void Add(AdviceLevel level);
  void Merge(const AdviceTally& other);
};

// Counts one sample line of `type` ("span", ...) with its advice.
void CountSample(std::string_view type, const AdviceTally& tally, CheckStats& stats);

// The "resource" member of a sample ({"service_name": ..}; nothing for an
// empty name) and its "scope" member ({"name": .., "version": ..}).
void WriteServiceRef(json::Writer& w, std::string_view service_name);
void WriteScopeRef(json::Writer& w, const records::Scope& scope);

// Lines stop listing entries once they pass this size.
inline constexpr size_t kLineBudgetBytes = 1u << 20;

// Writes sample lines into a string. Reused for many samples of one batch
// (its scratch space is allocated once); not thread-safe.
class SampleWriter {
 public:
  explicit SampleWriter(const Rules& rules) : rules_(rules) {}

  // Each appends one line (with its line break) to `out` and counts it.
  void WriteSpan(const records::Span& span, std::string& out, CheckStats& stats);
  void WriteLog(const records::LogRecord& log, std::string& out, CheckStats& stats);
  void WriteResource(const records::Resource& resource, std::string& out, CheckStats& stats);

  // The JSON of one metric data point ({"attributes":[...]}, the advice
  // nested) and its tally, for the metric accumulator. `signature` gets the
  // point's attribute names and advice: points with equal signatures tell
  // the user the same.
  AdviceTally RenderDataPoint(const records::MetricDataPoint& point, std::string& out, std::string& signature);
  // The advice of a metric as a whole (name, instrument, unit).
  void CheckMetric(const records::MetricDataPoint& point, std::vector<Advice>& out) const;

  // Writes the "live_check_result" member for `advice` (nothing when empty).
  static void WriteResult(json::Writer& w, const std::vector<Advice>& advice, std::string_view signal_type,
                          std::string_view signal_name, AdviceTally& tally);

 private:
  // What the rules say about a name at a site, whatever its value: the
  // registry entry, and the advice rendered as JSON around the quoted value
  // (head, then ',"attribute_value":' and the value, then tail).
  struct NameAdvice {
    struct Rendered {
      AdviceLevel level;
      std::string head;  // '{"id":..,"level":..,"message":..,"context":{"attribute_name":..'
      std::string tail;  // the other context entries and the context's '}'
    };
    const AttributeSpec* spec = nullptr;
    std::string quoted_name;
    std::vector<Rendered> advice;
  };
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  static constexpr int kSites = 6;
  // Names remembered per site; further names are worked out every time.
  static constexpr size_t kMaxCachedNames = 4096;

  const NameAdvice& AdviceForName(std::string_view name, AttributeSite site);
  // The attribute list of one record under `key`; stops listing once the
  // line passes its budget.
  void WriteAttributes(json::Writer& w, std::string& out, std::string_view key, const json::AttributeMap& attributes,
                       AttributeSite site, std::string_view signal_type, std::string_view signal_name,
                       AdviceTally& tally);
  void BeginLine(std::string& out);
  bool OverBudget(const std::string& out) const;

  const Rules& rules_;
  std::vector<Advice> scratch_;
  size_t line_start_ = 0;
  std::string* signature_ = nullptr;  // set while rendering a data point
  std::unordered_map<std::string, NameAdvice, Hash, std::equal_to<>> names_[kSites];
  NameAdvice uncached_;
  std::string quoted_value_;  // the current attribute's value as JSON
  std::string signal_tail_;   // ',"signal_type":..,"signal_name":..}' of the current list
  std::string entry_;         // the current attribute's entry as JSON
};

}  // namespace kelvra::weaver
