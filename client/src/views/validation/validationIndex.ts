// Findings by what they are about, so the explorer views can mark a trace,
// a span, a metric or a log record in constant time per row.
import type { LogRecord, ValidationFinding, ValidationSnapshot } from '../../telemetry/types';
import { normalizeSignalType, severityRank, signalOf } from './issueGrouping';

export interface FindingMatch {
  // The highest-ranked severity among the findings.
  severity: string;
  findings: ValidationFinding[];
}

export interface ValidationIndex {
  byTrace: ReadonlyMap<string, FindingMatch>;
  // "<trace id>\x1f<span id>"
  bySpan: ReadonlyMap<string, FindingMatch>;
  // "<metric name>\x1f<service>"; service may be empty
  byMetric: ReadonlyMap<string, FindingMatch>;
  // "<body>\x1f<trace id>\x1f<span id>\x1f<service>"; service may be empty
  byLog: ReadonlyMap<string, FindingMatch>;
}

const SEP = '\u001f';

export const EMPTY_VALIDATION_INDEX: ValidationIndex = {
  byTrace: new Map(),
  bySpan: new Map(),
  byMetric: new Map(),
  byLog: new Map(),
};

// The findings of a snapshot; when it carries only issues, theirs.
export function snapshotFindings(snapshot: Pick<ValidationSnapshot, 'findings' | 'issues'> | null): ValidationFinding[] {
  if (!snapshot) return [];
  if (snapshot.findings.length > 0) return snapshot.findings;
  return snapshot.issues.flatMap((issue) => issue.findings);
}

function add(map: Map<string, FindingMatch>, key: string, finding: ValidationFinding) {
  const match = map.get(key);
  if (!match) {
    map.set(key, { severity: finding.severity ?? '', findings: [finding] });
    return;
  }
  match.findings.push(finding);
  if (severityRank(finding.severity) > severityRank(match.severity)) match.severity = finding.severity;
}

export function buildValidationIndex(findings: ValidationFinding[]): ValidationIndex {
  if (findings.length === 0) return EMPTY_VALIDATION_INDEX;
  const byTrace = new Map<string, FindingMatch>();
  const bySpan = new Map<string, FindingMatch>();
  const byMetric = new Map<string, FindingMatch>();
  const byLog = new Map<string, FindingMatch>();
  for (const finding of findings) {
    const signal = signalOf(finding);
    switch (normalizeSignalType(signal.type)) {
      case 'span':
        // Span events belong to their span.
        if (signal.traceId) add(byTrace, signal.traceId, finding);
        if (signal.traceId && signal.spanId) add(bySpan, signal.traceId + SEP + signal.spanId, finding);
        break;
      case 'metric':
        if (signal.metricName) add(byMetric, signal.metricName + SEP + (signal.serviceName ?? ''), finding);
        break;
      case 'log':
        add(
          byLog,
          [signal.logBody ?? '', signal.traceId ?? '', signal.spanId ?? '', signal.serviceName ?? ''].join(SEP),
          finding,
        );
        break;
    }
  }
  return { byTrace, bySpan, byMetric, byLog };
}

export function traceFindings(index: ValidationIndex, traceId: string): FindingMatch | undefined {
  return index.byTrace.get(traceId);
}

export function spanFindings(index: ValidationIndex, traceId: string, spanId: string): FindingMatch | undefined {
  return index.bySpan.get(traceId + SEP + spanId);
}

// Findings the checker could not tie to a service are found by name alone.
export function metricFindings(index: ValidationIndex, name: string, serviceName: string | undefined): FindingMatch | undefined {
  return (serviceName ? index.byMetric.get(name + SEP + serviceName) : undefined) ?? index.byMetric.get(name + SEP);
}

export function logFindings(index: ValidationIndex, record: LogRecord): FindingMatch | undefined {
  const base = [record.body ?? '', record.traceId ?? '', record.spanId ?? ''].join(SEP) + SEP;
  const service = record.resource?.serviceName;
  return (service ? index.byLog.get(base + service) : undefined) ?? index.byLog.get(base);
}
