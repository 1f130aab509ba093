/*
 * Fills gaps in the signals of a run's entities from the telemetry snapshot.
 * BuildEnrichmentLookups indexes the records once, EnrichSignalRef fills one signal from that
 * index, and EnrichValidationEntities applies it to each entity and finding. The index is built
 * per call and not kept.
 */
#include "validator/enrich.h"

#include <utility>

#include "validator/issues.h"

namespace kelvra::validator {
namespace {

using MetadataIndex = std::unordered_map<std::string, SignalMetadata>;

// The first record of a name decides the names kept; a later one that
// disagrees only marks the entry ambiguous.
void Enter(MetadataIndex& index, const std::string& name, const records::Resource& resource,
           const records::Scope& scope) {
  // Empty names are never indexed, so a signal with an empty name finds no entry later.
  if (name.empty()) return;
  auto [it, inserted] = index.try_emplace(name);
  SignalMetadata& meta = it->second;
  if (inserted) {
    meta.service_name = resource.service_name;
    meta.scope_name = scope.name;
  } else if (meta.service_name != resource.service_name || meta.scope_name != scope.name) {
    // Ambiguity is sticky: a later record that agrees with the first again does not clear it, so
    // "query" from db/pg and then shop/pg stays ambiguous.
    meta.ambiguous = true;
  }
}

void FillEmpty(std::string& field, const std::string& value) {
  if (field.empty()) field = value;
}

// Fills service and scope from the entry of `name`, unless it is missing or
// ambiguous.
void FillFromIndex(SignalRef& signal, const MetadataIndex& index, const std::string& name) {
  auto it = index.find(name);
  if (it == index.end() || it->second.ambiguous) return;
  FillEmpty(signal.service_name, it->second.service_name);
  FillEmpty(signal.scope_name, it->second.scope_name);
}

}  // namespace

EnrichmentLookups BuildEnrichmentLookups(const std::vector<records::Span>& spans,
                                         const std::vector<records::MetricDataPoint>& metrics,
                                         const std::vector<records::LogRecord>& logs) {
  EnrichmentLookups lookups;
  for (const records::Span& span : spans) {
    if (!span.trace_id.empty() && !span.span_id.empty()) {
      // Both ids are needed for a key; every span, with ids or without, is also entered by name
      // below.
      lookups.spans_by_id[span.trace_id + ":" + span.span_id] =
          SpanIdentity{span.resource.service_name, span.scope.name, span.name};
    }
    Enter(lookups.spans_by_name, span.name, span.resource, span.scope);
  }
  for (const records::MetricDataPoint& point : metrics) {
    Enter(lookups.metrics_by_name, point.name, point.resource, point.scope);
  }
  for (const records::LogRecord& record : logs) {
    Enter(lookups.logs_by_body, record.body, record.resource, record.scope);
  }
  return lookups;
}

SignalRef EnrichSignalRef(SignalRef signal, const EnrichmentLookups& lookups) {
  // Only the normalized form picks the branch; signal.type itself is never rewritten.
  const std::string type = NormalizeSignalType(signal.type);
  if (type == "span") {
    // Cleared before any lookup, so a span loses its metric name even when nothing matches.
    signal.metric_name.clear();
    if (!signal.trace_id.empty() && !signal.span_id.empty()) {
      auto it = lookups.spans_by_id.find(signal.trace_id + ":" + signal.span_id);
      if (it != lookups.spans_by_id.end()) {
        FillEmpty(signal.service_name, it->second.service_name);
        FillEmpty(signal.scope_name, it->second.scope_name);
        FillEmpty(signal.span_name, it->second.span_name);
        // An id match ends here: the name index is not consulted, even for fields still empty.
        return signal;
      }
    }
    // With no id match, the span's own name is the key; an empty span_name finds nothing.
    FillFromIndex(signal, lookups.spans_by_name, signal.span_name);
  } else if (type == "metric") {
    FillFromIndex(signal, lookups.metrics_by_name, signal.metric_name);
  } else if (type == "log") {
    FillFromIndex(signal, lookups.logs_by_body, signal.log_body);
  }
  return signal;
}

void EnrichValidationEntities(EntityTable& entities, const std::vector<records::Span>& spans,
                              const std::vector<records::MetricDataPoint>& metrics,
                              const std::vector<records::LogRecord>& logs) {
  // An empty table skips building the index altogether.
  if (entities.empty()) return;
  const EnrichmentLookups lookups = BuildEnrichmentLookups(spans, metrics, logs);
  for (auto& [key, entity] : entities) {
    // Each finding is enriched by its own type, which may differ from its entity's.
    entity.signal = EnrichSignalRef(std::move(entity.signal), lookups);
    for (Finding& finding : entity.findings) finding.signal = EnrichSignalRef(std::move(finding.signal), lookups);
  }
}

}  // namespace kelvra::validator
