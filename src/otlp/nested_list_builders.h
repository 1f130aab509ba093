#pragma once
// Scratch builders for the key-value lists nested inside attribute values,
// one per nesting depth (an outer list is still being collected while an
// inner one is decoded). Kept for one request: a list decoded at some depth
// hands the values its target held back to that depth's builder, so the next
// list there is decoded over them instead of into new memory, and all of it
// is freed with the request.

#include <deque>

#include "json/object_builder.h"

namespace kelvra::otlp {

class NestedListBuilders {
 public:
  // References stay valid while deeper builders are added.
  json::ObjectBuilder& AtDepth(int depth) {
    while (builders_.size() <= static_cast<size_t>(depth)) builders_.emplace_back();
    return builders_[static_cast<size_t>(depth)];
  }

 private:
  std::deque<json::ObjectBuilder> builders_;
};

}  // namespace kelvra::otlp
