#pragma once
// How stored records are gathered back into OTLP's nesting: records with one
// resource go under one resource entry, and inside it records with one scope
// under one scope entry (metric points also under one metric). The encoders
// merge adjacent records that belong together; GroupedOrder puts the
// records that belong together next to each other first.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "store/records.h"

namespace kelvra::otlp {

bool SameResource(const store::Resource& a, const store::Resource& b);
bool SameScope(const store::Scope& a, const store::Scope& b);
// Name, description, unit, type, temporality and monotonicity agree.
bool SameMetric(const store::MetricDataPoint& a, const store::MetricDataPoint& b);

// The text that identifies a metric point's metric (the fields SameMetric
// compares), with the type given separately so callers may map it.
std::string MetricKey(const store::MetricDataPoint& point, const std::string& type);

// Positions of `records` in an order where every group (resource, then
// scope, then the group `sub_key` names inside a scope) is contiguous,
// groups in order of first appearance and records in input order inside
// them. `sub_key` may be empty (no groups inside a scope).
template <typename Record>
std::vector<size_t> GroupedOrder(const std::vector<Record>& records,
                                 const std::function<std::string(const Record&)>& sub_key = nullptr);

extern template std::vector<size_t> GroupedOrder(const std::vector<store::Span>&,
                                                 const std::function<std::string(const store::Span&)>&);
extern template std::vector<size_t> GroupedOrder(
    const std::vector<store::MetricDataPoint>&, const std::function<std::string(const store::MetricDataPoint&)>&);
extern template std::vector<size_t> GroupedOrder(const std::vector<store::LogRecord>&,
                                                 const std::function<std::string(const store::LogRecord&)>&);

}  // namespace kelvra::otlp
