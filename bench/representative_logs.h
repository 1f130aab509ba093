#pragma once
// The representative log record of our benchmarks: a one-line text body,
// 5 attributes of mixed types, trace context, a resource of 6 attributes
// shared by the batch.

#include <vector>

#include "records/records.h"

namespace kelvra::otlp {

std::vector<records::LogRecord> RepresentativeLogs(int count);

}  // namespace kelvra::otlp
