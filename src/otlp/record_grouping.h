#pragma once
// How stored records are gathered back into OTLP's nesting: records with one
// resource go under one resource entry, and inside it records with one scope
// under one scope entry (metric points also under one metric). The encoders
// merge adjacent records that belong together; GroupedOrder puts the
// records that belong together next to each other first.

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"

namespace kelvra::otlp {

bool SameResource(const records::Resource& a, const records::Resource& b);
bool SameScope(const records::Scope& a, const records::Scope& b);
// Name, description, unit, type, temporality and monotonicity agree.
bool SameMetric(const records::MetricDataPoint& a, const records::MetricDataPoint& b);

// Walks `records` as the encoders nest them: for each run of adjacent
// records with one resource, begin_resource(resource), then for each run
// inside it with one scope scope_run(scope, first, last) over positions
// [first, last), then end_resource(resource).
template <typename Record, typename BeginResource, typename ScopeRun, typename EndResource>
void ForEachResourceAndScopeRun(std::span<const Record> records, BeginResource&& begin_resource, ScopeRun&& scope_run,
                                EndResource&& end_resource) {
  size_t i = 0;
  while (i < records.size()) {
    const records::Resource& resource = records[i].resource;
    begin_resource(resource);
    while (i < records.size() && SameResource(records[i].resource, resource)) {
      const records::Scope& scope = records[i].scope;
      size_t end = i + 1;
      while (end < records.size() && SameResource(records[end].resource, resource) &&
             SameScope(records[end].scope, scope)) {
        ++end;
      }
      scope_run(scope, i, end);
      i = end;
    }
    end_resource(resource);
  }
}

// The text that identifies a metric point's metric (the fields SameMetric
// compares), with the type given separately so callers may map it.
std::string MetricKey(const records::MetricDataPoint& point, const std::string& type);

// Builds the grouped order (below) one record at a time, for callers that
// see their records one by one. Resource keys are remembered per attribute
// map: every record added must stay alive (its map unchanged) until Take.
class GroupOrder {
 public:
  GroupOrder();
  ~GroupOrder();
  GroupOrder(const GroupOrder&) = delete;
  GroupOrder& operator=(const GroupOrder&) = delete;

  // Adds the next record; `sub_key` names its group inside its scope.
  void Add(const records::Resource& resource, const records::Scope& scope, std::string_view sub_key = {});
  // The positions (in order of Add) in grouped order.
  std::vector<size_t> Take();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Positions of `records` in an order where every group (resource, then
// scope, then the group `sub_key` names inside a scope) is contiguous,
// groups in order of first appearance and records in input order inside
// them. `sub_key` may be empty (no groups inside a scope).
template <typename Record>
std::vector<size_t> GroupedOrder(const std::vector<Record>& records,
                                 const std::function<std::string(const Record&)>& sub_key = nullptr);

extern template std::vector<size_t> GroupedOrder(const std::vector<records::Span>&,
                                                 const std::function<std::string(const records::Span&)>&);
extern template std::vector<size_t> GroupedOrder(const std::vector<records::MetricDataPoint>&,
                                                 const std::function<std::string(const records::MetricDataPoint&)>&);
extern template std::vector<size_t> GroupedOrder(const std::vector<records::LogRecord>&,
                                                 const std::function<std::string(const records::LogRecord&)>&);

}  // namespace kelvra::otlp
