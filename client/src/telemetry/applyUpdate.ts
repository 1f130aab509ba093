import type {
  Stats,
  TelemetryState,
  ValidationFinding,
  ValidationIssue,
  ValidationSnapshot,
  ValidationSummary,
} from './types';

function listOrEmpty<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function countMap(value: unknown): Record<string, number> {
  return isObject(value) ? (value as Record<string, number>) : {};
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function count(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

export function normalizeStats(data: unknown): Stats | null {
  if (!isObject(data)) return null;
  return {
    spanCount: count(data.spanCount),
    dataPointCount: count(data.dataPointCount),
    metricNameCount: count(data.metricNameCount),
    logCount: count(data.logCount),
    traceCount: count(data.traceCount),
    serviceNames: listOrEmpty<string>(data.serviceNames),
  };
}

function severityCountFromFindings(findings: ValidationFinding[], severity: string): number {
  return findings.filter((f) => f.severity === severity).length;
}

function normalizeIssue(raw: unknown): ValidationIssue {
  const issue = isObject(raw) ? raw : {};
  const findings = listOrEmpty<ValidationFinding>(issue.findings);
  const perSeverity = (key: string, severity: string) =>
    typeof issue[key] === 'number' ? (issue[key] as number) : severityCountFromFindings(findings, severity);
  return {
    ...(issue as Partial<ValidationIssue>),
    key: text(issue.key),
    severity: text(issue.severity),
    message: text(issue.message),
    signalType: text(issue.signalType),
    targetLabel: text(issue.targetLabel),
    count: count(issue.count),
    violationCount: perSeverity('violationCount', 'violation'),
    improvementCount: perSeverity('improvementCount', 'improvement'),
    informationCount: perSeverity('informationCount', 'information'),
    affectedEntityCount: count(issue.affectedEntityCount),
    firstSeen: text(issue.firstSeen),
    lastSeen: text(issue.lastSeen),
    findings,
  };
}

function normalizeSummary(raw: unknown): ValidationSummary {
  const summary = isObject(raw) ? raw : {};
  return {
    ...(summary as Partial<ValidationSummary>),
    enabled: summary.enabled === true,
    ready: summary.ready === true,
    status: text(summary.status),
    hasResult: summary.hasResult === true,
    stale: summary.stale === true,
    needsRun: summary.needsRun === true,
    lastRunStartedAt: text(summary.lastRunStartedAt),
    lastRunCompletedAt: text(summary.lastRunCompletedAt),
    lastTelemetryAt: text(summary.lastTelemetryAt),
    totalEntities: count(summary.totalEntities),
    totalAdvisories: count(summary.totalAdvisories),
    noAdviceCount: count(summary.noAdviceCount),
    severityCounts: countMap(summary.severityCounts),
    highestSeverityCounts: countMap(summary.highestSeverityCounts),
    signalCounts: countMap(summary.signalCounts),
    updatedAt: text(summary.updatedAt),
  };
}

export function normalizeValidationSnapshot(data: unknown): ValidationSnapshot | null {
  if (!isObject(data)) return null;
  return {
    summary: normalizeSummary(data.summary),
    findings: listOrEmpty<ValidationFinding>(data.findings),
    issues: listOrEmpty<unknown>(data.issues).map(normalizeIssue),
  };
}

// The summary-only snapshot used before (or instead of) the full result.
export function snapshotFromSummary(summary: unknown): ValidationSnapshot {
  return { summary: normalizeSummary(summary), findings: [], issues: [] };
}

// A push for the result already shown keeps the shown findings and issues:
// only the summary (status, staleness, times) moves on.
export function mergeValidation(
  current: ValidationSnapshot | null,
  incoming: ValidationSnapshot,
): ValidationSnapshot {
  const runId = incoming.summary.resultRunId;
  if (
    current &&
    current.summary.hasResult &&
    incoming.summary.hasResult &&
    runId &&
    current.summary.resultRunId === runId
  ) {
    return { summary: incoming.summary, findings: current.findings, issues: current.issues };
  }
  return incoming;
}

export function applyUpdate(state: TelemetryState, signal: string, data: unknown): TelemetryState {
  switch (signal) {
    case 'traces':
      return { ...state, traces: listOrEmpty(data), error: null };
    case 'metrics':
      return { ...state, metrics: listOrEmpty(data), error: null };
    case 'logs':
      return { ...state, logs: listOrEmpty(data), error: null };
    case 'stats':
      return { ...state, stats: normalizeStats(data) };
    case 'validation': {
      const incoming = normalizeValidationSnapshot(data);
      if (!incoming) return state;
      return { ...state, validation: mergeValidation(state.validation, incoming) };
    }
    default:
      return state;
  }
}
