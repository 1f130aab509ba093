#pragma once
// Refilling records handed in for reuse (such as those the store overwrote)
// instead of making new ones, shared by the protobuf and the JSON decoders.
// A refilled record keeps the memory of its strings, lists and unshared
// attribute maps; memory is kept only while it is about the size needed
// (base/reuse.h), so what reuse holds does not ratchet up.

#include <string>
#include <utility>
#include <vector>

#include "json/object_builder.h"
#include "json/value.h"
#include "otlp/nested_list_builders.h"
#include "otlp/refill_prefetch.h"
#include "records/records.h"

namespace kelvra::otlp {

// Builders reused for every record of one request, so that collecting
// attributes allocates nothing per record. A record's own attributes and
// those of its events or links can interleave on the wire, hence two.
struct AttributeBuilders {
  json::ObjectBuilder record;
  json::ObjectBuilder nested;
  NestedListBuilders lists;
};

// Copies a record's resource and scope into a record being reused.
void AssignContext(const records::Resource& resource, const records::Scope& scope, records::Resource& resource_out,
                   records::Scope& scope_out);

// Builds the collected attributes into `slot`. A record being reused holds
// its old map there: when nothing else shares that map it is refilled in
// place instead of freed and made anew.
void BuildAttributesInto(json::ObjectBuilder& builder, json::AttributeMap& slot);

// Empty the fields an OTLP span or log record may leave unset; the decoders
// write the rest. A log record loses its id too: the store numbers records
// without one.
void ClearForReuse(records::Span& span);
void ClearForReuse(records::LogRecord& record);

// Sets a log record's body text from the decoded body value (`set` false:
// the record has none). The value is scratch space kept from record to
// record.
void AssignLogBody(json::Value& body, bool set, std::string& out);

// Appends a record to `out`: one taken from the back of `reuse` while it
// has any (its old content is still there, for the decoder to write over),
// otherwise a fresh one.
template <typename Record>
Record& NextRecord(std::vector<Record>& out, std::vector<Record>* reuse) {
  if (reuse == nullptr || reuse->empty()) return out.emplace_back();
  Record& record = out.emplace_back(std::move(reuse->back()));
  reuse->pop_back();
  PrefetchNextRecords(*reuse);
  return record;
}

// Hands the records of a decode that was given up back to `reuse` (when
// given), for the decode that follows.
template <typename Record>
void GiveBack(std::vector<Record>& records, std::vector<Record>* reuse) {
  if (reuse == nullptr) return;
  for (Record& record : records) reuse->push_back(std::move(record));
  records.clear();
}

// The next element of a list being refilled: an old one while there are any.
template <typename T>
T& NextElement(std::vector<T>& list, size_t& used) {
  if (used == list.size()) list.emplace_back();
  return list[used++];
}

}  // namespace kelvra::otlp
