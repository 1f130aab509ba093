#pragma once
// The three kinds of OTLP export request.

namespace kelvra::ingest {

enum class OtlpSignal { kTraces, kMetrics, kLogs };

}  // namespace kelvra::ingest
