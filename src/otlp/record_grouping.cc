/*
 * Computes the order in which the encoders can nest stored records. Add gives each record a rank
 * for its resource, its scope and an optional sub-group, each rank taken in order of first
 * appearance, and Take stable-sorts the positions by those three ranks. Resource identity is JSON
 * text built from schema URL, service name and attributes, cached per attribute-map address. Scope
 * and sub-group keys begin with the enclosing rank, so equal scopes under different resources stay
 * apart. The Same* predicates compare fields directly for callers walking runs of adjacent
 * records.
 */
#include "otlp/record_grouping.h"

#include <algorithm>
#include <unordered_map>

#include "json/writer.h"

namespace kelvra::otlp {
namespace {

// Writes [schema_url, service_name, attributes or null] as a JSON array, so two resources share a
// key exactly when all three agree. For example, a missing map and an empty map both end in null
// and give the same key.
std::string ResourceKey(const records::Resource& resource) {
  std::string key;
  json::Writer w(key);
  w.BeginArray();
  w.String(resource.schema_url);
  w.String(resource.service_name);
  if (resource.attributes && !resource.attributes->empty()) {
    w.Write(resource.attributes);
  } else {
    w.Null();  // no map and an empty map are the same resource
  }
  w.EndArray();
  return key;
}

// Resource keys made once per attribute map: the records of one request
// share their resource's map, so this spares writing it out per record.
class ResourceKeys {
 public:
  // Looks up first by map address, then by service name and schema URL among the resources sharing
  // that map. On a miss the key is written once and stored. All resources without a map share the
  // bucket at nullptr. Keying by address is why added records must keep their maps alive and
  // unchanged until Take.
  const std::string& Get(const records::Resource& resource) {
    std::vector<Entry>& entries = cache_[resource.attributes.get()];
    for (const Entry& entry : entries) {
      if (entry.service_name == resource.service_name && entry.schema_url == resource.schema_url) return entry.key;
    }
    entries.push_back(Entry{resource.service_name, resource.schema_url, ResourceKey(resource)});
    return entries.back().key;
  }

 private:
  struct Entry {
    std::string service_name;
    std::string schema_url;
    std::string key;
  };
  std::unordered_map<const void*, std::vector<Entry>> cache_;
};

// The rank of each key in order of first appearance.
class Ranks {
 public:
  // try_emplace inserts only when the key is new, with the current size as its rank. Keys "a",
  // "b", "a", "c" thus give 0, 1, 0, 2.
  size_t Of(std::string key) { return ranks_.try_emplace(std::move(key), ranks_.size()).first->second; }

 private:
  std::unordered_map<std::string, size_t> ranks_;
};

}  // namespace

bool SameResource(const records::Resource& a, const records::Resource& b) {
  if (a.schema_url != b.schema_url) return false;
  if (a.attributes == b.attributes) return true;
  const bool a_empty = !a.attributes || a.attributes->empty();
  const bool b_empty = !b.attributes || b.attributes->empty();
  if (a_empty || b_empty) return a_empty && b_empty;
  return *a.attributes == *b.attributes;
}

bool SameScope(const records::Scope& a, const records::Scope& b) {
  return a.name == b.name && a.version == b.version && a.schema_url == b.schema_url;
}

// Type, temporality and monotonicity are compared along with the names, so a sum and a gauge both
// named "x" form separate groups.
bool SameMetric(const records::MetricDataPoint& a, const records::MetricDataPoint& b) {
  return a.name == b.name && a.description == b.description && a.unit == b.unit && a.type == b.type &&
         a.temporality == b.temporality && a.is_monotonic == b.is_monotonic;
}

// Takes the type as an argument instead of reading point.type. For example, name "s", empty
// description, unit "By", type "sum", temporality "delta" and monotonic give
// ["s","","By","sum","delta",true].
std::string MetricKey(const records::MetricDataPoint& point, const std::string& type) {
  std::string key;
  json::Writer w(key);
  w.BeginArray();
  for (const std::string* part : {&point.name, &point.description, &point.unit, &type, &point.temporality})
    w.String(*part);
  w.Bool(point.is_monotonic);
  w.EndArray();
  return key;
}

struct GroupOrder::State {
  struct Place {
    // One record's three ranks; `places` holds one per Add call, in call order.
    size_t resource, scope, sub;
  };
  ResourceKeys resource_keys;
  Ranks resource_ranks, scope_ranks, sub_ranks;
  std::vector<Place> places;
};

GroupOrder::GroupOrder() : state_(std::make_unique<State>()) {}
GroupOrder::~GroupOrder() = default;

void GroupOrder::Add(const records::Resource& resource, const records::Scope& scope, std::string_view sub_key) {
  State& s = *state_;
  const size_t resource_rank = s.resource_ranks.Of(s.resource_keys.Get(resource));
  // Ranks of scopes and sub-groups are global; as they only order the
  // records inside one resource (or scope), first appearance is kept.
  std::string scope_key = std::to_string(resource_rank);
  // For example, resource rank 0 and scope "a", version "1.0" and an empty schema URL give
  // "0|a|1.0|".
  scope_key.append("|").append(scope.name).append("|").append(scope.version).append("|").append(scope.schema_url);
  const size_t scope_rank = s.scope_ranks.Of(scope_key);
  // An empty sub_key leaves rank 0, so all records of one scope tie and keep their input order.
  size_t sub_rank = 0;
  if (!sub_key.empty()) sub_rank = s.sub_ranks.Of(std::to_string(scope_rank).append("|").append(sub_key));
  s.places.push_back(State::Place{resource_rank, scope_rank, sub_rank});
}

std::vector<size_t> GroupOrder::Take() {
  // Moving the places out and installing a fresh State resets the ranks and the key cache, so the
  // same object can build a new order after Take.
  std::vector<State::Place> places = std::move(state_->places);
  state_ = std::make_unique<State>();
  std::vector<size_t> order(places.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // stable_sort keeps Add order among records whose three ranks are equal. For example, places
  // (1,1,0), (0,0,0), (1,1,0) give the order 1, 0, 2.
  std::stable_sort(order.begin(), order.end(), [&places](size_t a, size_t b) {
    const State::Place& pa = places[a];
    const State::Place& pb = places[b];
    if (pa.resource != pb.resource) return pa.resource < pb.resource;
    if (pa.scope != pb.scope) return pa.scope < pb.scope;
    return pa.sub < pb.sub;
  });
  return order;
}

template <typename Record>
std::vector<size_t> GroupedOrder(const std::vector<Record>& records,
                                 const std::function<std::string(const Record&)>& sub_key) {
  GroupOrder order;
  // A null sub_key function adds every record with an empty sub-key, so no groups form inside a
  // scope.
  for (const Record& record : records) order.Add(record.resource, record.scope, sub_key ? sub_key(record) : "");
  return order.Take();
}

// These explicit instantiations back the extern declarations in the header; another record type
// would need its own line here and there.
template std::vector<size_t> GroupedOrder(const std::vector<records::Span>&,
                                          const std::function<std::string(const records::Span&)>&);
template std::vector<size_t> GroupedOrder(const std::vector<records::MetricDataPoint>&,
                                          const std::function<std::string(const records::MetricDataPoint&)>&);
template std::vector<size_t> GroupedOrder(const std::vector<records::LogRecord>&,
                                          const std::function<std::string(const records::LogRecord&)>&);

}  // namespace kelvra::otlp
