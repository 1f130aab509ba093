#pragma once
// The store's records of one signal as OTLP JSON lines: one export request
// per line, records grouped by resource and scope (and metric), at most
// kRecordsPerLine records and, unless one record alone is larger, about
// kMaxLineBytes per line. Each line goes to `emit` with its line break as
// soon as it is made; false from `emit` stops the export. Beyond the store,
// an export holds an arrival number and a place per record, and one line's
// records and text.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "store/store.h"

namespace kelvra::api {

inline constexpr size_t kRecordsPerLine = 512;
inline constexpr size_t kMaxLineBytes = 4u << 20;

using LineSink = std::function<bool(std::string_view line)>;

// Each returns false when `emit` did.
bool ExportSpanLines(const store::Store& store, const LineSink& emit);
bool ExportMetricLines(const store::Store& store, const LineSink& emit);
bool ExportLogLines(const store::Store& store, const LineSink& emit);

}  // namespace kelvra::api
