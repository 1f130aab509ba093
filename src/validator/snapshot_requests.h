#pragma once
// The telemetry of a validation run as OTLP/protobuf export requests for the
// checker. Records are grouped again under shared resources and scopes (and
// metric points under their metric): a resource is known by its schema URL,
// its service name and its attributes, with "service.name" added when the
// attributes lack it, so records that differ only in that respect share one
// entry. Metric types map onto the OTLP kinds ("counter" is a sum, an
// unknown type a gauge).
//
// The requests are cut so that each stays under `max_request_bytes` (well
// below the usual 4 MiB limit of a gRPC message), unless one record alone
// is larger. A record whose ids are not hexadecimal of the right length
// cannot be sent: it is skipped and counted instead of failing the run.
//
// Pure: safe from any thread.

#include <cstddef>
#include <string>
#include <vector>

#include "records/records.h"

namespace kelvra::validator {

inline constexpr size_t kMaxSnapshotRequestBytes = 1 << 20;

struct SnapshotRequests {
  std::vector<std::string> traces;   // ExportTraceServiceRequest messages
  std::vector<std::string> metrics;  // ExportMetricsServiceRequest messages
  std::vector<std::string> logs;     // ExportLogsServiceRequest messages
  size_t skipped_records = 0;        // records left out for ids that cannot be decoded
};

SnapshotRequests BuildSnapshotRequests(const records::TelemetrySnapshot& snapshot,
                                       size_t max_request_bytes = kMaxSnapshotRequestBytes);

// True for `hex_digits` hexadecimal digits (either case).
bool IsHexId(const std::string& text, size_t hex_digits);

}  // namespace kelvra::validator
