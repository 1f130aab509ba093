#pragma once
// Prefetching the records a decoder is about to refill. Reused records are
// the ones the store pushed out, written long ago, so their memory is cold:
// read only when the decoder reaches them, their cache misses made up much of
// the decode time. Each record is prefetched in stages over the records
// before it, since every stage reads the memory the one before brought in.

#include <cstddef>
#include <vector>

#include "records/records.h"

namespace kelvra::otlp {

// `records` are refilled in order; prefetches the few from `next` on.
void PrefetchNextRecords(const std::vector<records::Span>& records, size_t next);
void PrefetchNextRecords(const std::vector<records::LogRecord>& records, size_t next);
void PrefetchNextRecords(const std::vector<records::MetricDataPoint>& records, size_t next);

}  // namespace kelvra::otlp
