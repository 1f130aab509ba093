#pragma once
// Matching a run's entities back to the telemetry that was checked. The
// checker's samples often lack the service, scope or span name; after a run
// they are filled in from the snapshot records: a span by its trace and span
// ids, otherwise a span, metric or log record by its name (or body) when
// that name belongs to one service and scope only. A field that already has
// a value is never overwritten.
//
// Every function here is pure and may be called from any thread.

#include <string>
#include <unordered_map>
#include <vector>

#include "records/records.h"
#include "validator/types.h"

namespace kelvra::validator {

// Service and scope of the records that share one name (or log body).
struct SignalMetadata {
  std::string service_name;  // of the first such record
  std::string scope_name;
  bool ambiguous = false;  // a later record named alike has another service or scope
};

struct SpanIdentity {
  std::string service_name;
  std::string scope_name;
  std::string span_name;
};

// The snapshot indexed for enrichment. Records with empty ids, names or
// bodies are left out of the index they would be keyed by.
struct EnrichmentLookups {
  std::unordered_map<std::string, SpanIdentity> spans_by_id;  // "<trace id>:<span id>"; the last span wins
  std::unordered_map<std::string, SignalMetadata> spans_by_name;
  std::unordered_map<std::string, SignalMetadata> metrics_by_name;
  std::unordered_map<std::string, SignalMetadata> logs_by_body;
};

EnrichmentLookups BuildEnrichmentLookups(const std::vector<records::Span>& spans,
                                         const std::vector<records::MetricDataPoint>& metrics,
                                         const std::vector<records::LogRecord>& logs);

// `signal` with its empty fields filled from the lookups. The type decides
// (in any letter case; "span_event" counts as "span") and is returned as it
// came. A span signal also loses its metric name; other types than span,
// metric and log are returned unchanged.
SignalRef EnrichSignalRef(SignalRef signal, const EnrichmentLookups& lookups);

// Enriches the signal of every entity and of each of its findings, in place.
// Keys stay as they are.
void EnrichValidationEntities(EntityTable& entities, const std::vector<records::Span>& spans,
                              const std::vector<records::MetricDataPoint>& metrics,
                              const std::vector<records::LogRecord>& logs);

}  // namespace kelvra::validator
