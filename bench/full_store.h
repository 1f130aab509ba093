#pragma once
// One telemetry store with all three buffers full (10000 spans in 1000
// traces, 10000 metric points in 50 series, 10000 log records), shaped like
// real ingestion and built once for every benchmark of the process.

#include <memory>

#include "store/store.h"

namespace kelvra::store {

std::shared_ptr<Store> FullStoreShared();
const Store& FullStore();

}  // namespace kelvra::store
