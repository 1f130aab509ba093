#pragma once
// Whole-store reads: the header counters, the per-service table and the full
// snapshot for validation.

#include <vector>

#include "query/types.h"
#include "records/records.h"
#include "store/store.h"

namespace kelvra::query {

// The counters of the whole store. Walks the buffers in place under the read
// lock (it runs on every live push) and copies no records.
Stats QueryStats(const store::Store& store);

// One row per service, sorted by name in byte order; services seen only in
// metrics or logs get zero counts and no averages.
std::vector<ServiceStats> ServiceStatsAll(const store::Store& store);

// Copies of all three buffers, oldest first, taken under one read lock.
records::TelemetrySnapshot SnapshotTelemetry(const store::Store& store);

}  // namespace kelvra::query
