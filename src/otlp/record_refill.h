#pragma once
// Refilling records handed in for reuse (such as those the store overwrote)
// instead of making new ones, shared by the protobuf and the JSON decoders.
// A refilled record keeps the memory of its strings, lists and unshared
// attribute maps; memory is kept only while it is about the size needed
// (base/reuse.h), so what reuse holds does not ratchet up.

#include <cstddef>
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

// The records one decode hands out, in order: first those handed in for
// reuse, refilled where they lie (their old content is still there, for the
// decoder to write over), then fresh ones. Reads like the list of records
// handed out so far. Take() gives them up and returns the reuse records
// never handed out to `reuse`; a list dropped without Take() (a decode that
// failed) returns every record to `reuse`.
template <typename Record>
class RefillList {
 public:
  explicit RefillList(std::vector<Record>* reuse) : reuse_(reuse) {
    if (reuse_ != nullptr) records_.swap(*reuse_);
  }
  RefillList(const RefillList&) = delete;
  RefillList& operator=(const RefillList&) = delete;
  ~RefillList() {
    if (reuse_ == nullptr) return;
    if (reuse_->empty()) {
      reuse_->swap(records_);
    } else {
      for (Record& record : records_) reuse_->push_back(std::move(record));
    }
  }

  Record& Next() {
    if (used_ == records_.size()) {
      ++used_;
      return records_.emplace_back();
    }
    Record& record = records_[used_++];
    PrefetchNextRecords(records_, used_);
    return record;
  }

  size_t size() const { return used_; }
  Record& operator[](size_t i) { return records_[i]; }
  size_t capacity() const { return records_.capacity(); }
  void reserve(size_t n) { records_.reserve(n); }

  std::vector<Record> Take() {
    if (used_ < records_.size()) {
      if (reuse_ != nullptr) {
        for (size_t i = used_; i < records_.size(); ++i) reuse_->push_back(std::move(records_[i]));
      }
      records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(used_), records_.end());
    }
    reuse_ = nullptr;
    used_ = 0;
    return std::move(records_);
  }

 private:
  std::vector<Record>* reuse_;
  std::vector<Record> records_;
  size_t used_ = 0;  // records handed out, from the front of records_
};

// The next element of a list being refilled: an old one while there are any.
template <typename T>
T& NextElement(std::vector<T>& list, size_t& used) {
  if (used == list.size()) list.emplace_back();
  return list[used++];
}

}  // namespace kelvra::otlp
