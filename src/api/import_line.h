#pragma once
// One line of an import: an OTLP/JSON export request of one signal, decoded
// as an OTLP/HTTP JSON body would be and stored with no owner.

#include <string_view>
#include <vector>

#include "api/import_answer.h"
#include "store/store.h"

namespace kelvra::api {

// Records the store gave back (overwritten ones), refilled by the decoder
// of the next line instead of freed and made anew. Kept for one import.
struct ImportReuse {
  std::vector<records::Span> spans;
  std::vector<records::MetricDataPoint> points;
  std::vector<records::LogRecord> logs;
};

// Stores the records of `line` (line number `number`) and counts them in
// `answer`, or adds the line's failure to it. The signal is the request's
// list key (resourceSpans, resourceMetrics or resourceLogs, or their
// snake_case names).
void ImportLine(store::Store& store, std::string_view line, size_t number, ImportReuse& reuse, ImportAnswer& answer);

}  // namespace kelvra::api
