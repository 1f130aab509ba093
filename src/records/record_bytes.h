#pragma once
// About how many bytes of memory a stored record holds: the record itself,
// the heap blocks of its texts and lists, and its attribute maps. A map that
// several records share (the resource's, for every record of one resource)
// is split among the records holding it when the size is taken. Used to keep
// the store within its byte budget; an estimate, not an allocator's count.

#include <cstddef>

#include "records/records.h"

namespace kelvra::records {

// The records of one batch mostly share their resource's map: sizing a
// batch with one memo measures that map once.
struct ResourceMapMemo {
  const json::Object* map = nullptr;
  size_t bytes = 0;
};

size_t RecordBytes(const Span& span, ResourceMapMemo* memo = nullptr);
size_t RecordBytes(const MetricDataPoint& point, ResourceMapMemo* memo = nullptr);
size_t RecordBytes(const LogRecord& log, ResourceMapMemo* memo = nullptr);

}  // namespace kelvra::records
