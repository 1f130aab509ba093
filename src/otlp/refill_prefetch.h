#pragma once
// Prefetching the records a decoder is about to refill. Reused records are
// the ones the store pushed out, written long ago, so their memory is cold:
// read only when the decoder reaches them, their cache misses made up much of
// the decode time. Each record is prefetched in stages over the records
// before it, since every stage reads the memory the one before brought in.

#include <vector>

#include "records/records.h"

namespace kelvra::otlp {

// `reuse` hands out its records from the back; prefetches the next few.
void PrefetchNextRecords(const std::vector<records::Span>& reuse);
void PrefetchNextRecords(const std::vector<records::LogRecord>& reuse);
void PrefetchNextRecords(const std::vector<records::MetricDataPoint>& reuse);

}  // namespace kelvra::otlp
