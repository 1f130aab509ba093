// Groups validation findings into issues in the browser, by the same rules
// the server groups them: used only when the server sent findings without
// issues. Keys, labels and counts must agree with the server's, so that an
// issue key named anywhere (a chip, a finding) finds the same issue.
import type { SignalRef, ValidationFinding, ValidationIssue } from '../../telemetry/types';
import { parseTimeMs } from '../../util/time';

export const SEVERITIES = ['violation', 'improvement', 'information'] as const;

export function severityRank(severity: string | undefined): number {
  switch (severity) {
    case 'violation':
      return 3;
    case 'improvement':
      return 2;
    case 'information':
      return 1;
    default:
      return 0;
  }
}

export function normalizeSignalType(type: string | undefined): string {
  const lower = (type ?? '').toLowerCase();
  return lower === 'span_event' ? 'span' : lower;
}

export function signalOf(finding: ValidationFinding): SignalRef {
  return finding.signal ?? { type: '' };
}

// Strings as they are; any other value as its JSON text.
export function contextValueText(value: unknown): string {
  if (typeof value === 'string') return value;
  return JSON.stringify(value ?? null) ?? '';
}

function compareText(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

// Context entries in ascending key order, values as text.
export function sortedContext(finding: ValidationFinding): [string, string][] {
  const context = finding.context ?? {};
  return Object.keys(context)
    .sort(compareText)
    .map((key): [string, string] => [key, contextValueText(context[key])]);
}

// A log rule about the record's body: its advice is kept per body.
export function isBodySpecificLogRule(finding: ValidationFinding): boolean {
  if (normalizeSignalType(signalOf(finding).type) !== 'log') return false;
  const parts = [finding.ruleId ?? '', finding.message ?? ''];
  for (const [key, value] of sortedContext(finding)) parts.push(key, value);
  const text = parts.join(' ').toLowerCase();
  return ['log body', 'log.body', 'body', 'message'].some((word) => text.includes(word));
}

export function formatSignalLabel(signal: SignalRef): string {
  const type = normalizeSignalType(signal.type);
  if (type === 'log') return signal.logBody || 'log';
  if (type === 'span') return signal.spanName || signal.spanId || 'span';
  if (type === 'metric') return signal.metricName || 'metric';
  if (type === 'resource') return signal.serviceName || 'resource';
  return signal.type || 'signal';
}

export function issueTargetLabel(finding: ValidationFinding): string {
  const signal = signalOf(finding);
  const type = normalizeSignalType(signal.type);
  if (type === 'log') {
    if (isBodySpecificLogRule(finding) && signal.logBody) return signal.logBody;
    if (signal.serviceName) return `${signal.serviceName} logs`;
    if (signal.scopeName) return `${signal.scopeName} logs`;
    return 'Log records';
  }
  if (type === 'span') return signal.spanName || 'Unnamed span';
  if (type === 'metric') return signal.metricName || 'Unnamed metric';
  if (type === 'resource') return signal.serviceName || 'Resource';
  return formatSignalLabel(signal);
}

export function issueKey(finding: ValidationFinding): string {
  const signal = signalOf(finding);
  const type = normalizeSignalType(signal.type);
  const service = signal.serviceName ?? '';
  const scope = signal.scopeName ?? '';
  const rule = finding.ruleId ?? '';
  if (type === 'log') {
    return isBodySpecificLogRule(finding)
      ? ['log', service, scope, rule, signal.logBody ?? ''].join(':')
      : ['log', service, scope, rule].join(':');
  }
  if (type === 'span') return ['span', service, rule, signal.spanName ?? ''].join(':');
  // All advice on one metric of one service and scope is one issue.
  if (type === 'metric') return ['metric', service, scope, signal.metricName ?? ''].join(':');
  if (type === 'resource') return ['resource', service, rule].join(':');
  return [type, service, scope, rule, issueTargetLabel(finding)].join(':');
}

const UNIT_SEPARATOR = '\u001f';

// Severity, rule, message and the sorted context: the same advice on many
// entities is one variant.
export function findingVariantKey(finding: ValidationFinding): string {
  const parts = [finding.severity ?? '', finding.ruleId ?? '', finding.message ?? ''];
  for (const [key, value] of sortedContext(finding)) parts.push(`${key}=${value}`);
  return parts.join(UNIT_SEPARATOR);
}

// Times arrive as RFC 3339 text; an unreadable one sorts as the oldest.
export function timeValue(text: string | undefined): number {
  const ms = parseTimeMs(text);
  return Number.isFinite(ms) ? ms : -Infinity;
}

// Lowest severity first, then service, signal label and time (oldest first).
export function sortValidationFindings(findings: ValidationFinding[]): ValidationFinding[] {
  const keyed = findings.map((finding) => ({
    finding,
    rank: severityRank(finding.severity),
    service: signalOf(finding).serviceName ?? '',
    label: formatSignalLabel(signalOf(finding)),
    time: timeValue(finding.updatedAt),
  }));
  keyed.sort(
    (a, b) =>
      a.rank - b.rank ||
      compareText(a.service, b.service) ||
      compareText(a.label, b.label) ||
      (a.time === b.time ? 0 : a.time < b.time ? -1 : 1),
  );
  return keyed.map((k) => k.finding);
}

// Log issues labelled "Log records" show the one body their findings share;
// resource issues the one attribute they are about.
function displayTarget(issue: ValidationIssue): string {
  if (issue.signalType === 'log' && issue.targetLabel === 'Log records') {
    let body = '';
    for (const finding of issue.findings) {
      const candidate = signalOf(finding).logBody ?? '';
      if (!candidate) continue;
      if (!body) body = candidate;
      else if (body !== candidate) return issue.targetLabel;
    }
    return body || issue.targetLabel;
  }
  if (issue.signalType === 'resource') {
    const names = new Set<string>();
    for (const finding of issue.findings) {
      const context = finding.context ?? {};
      if (!('attribute_name' in context)) continue;
      const name = contextValueText(context.attribute_name);
      if (name) names.add(name);
    }
    if (names.size === 1) return [...names][0];
  }
  return issue.targetLabel;
}

function countVariants(issue: ValidationIssue): void {
  const seen = new Set<string>();
  for (const finding of issue.findings) {
    const key = findingVariantKey(finding);
    if (seen.has(key)) continue;
    seen.add(key);
    issue.count++;
    if (finding.severity === 'violation') issue.violationCount++;
    else if (finding.severity === 'improvement') issue.improvementCount++;
    else if (finding.severity === 'information') issue.informationCount++;
  }
}

function compareIssues(a: ValidationIssue, b: ValidationIssue): number {
  return (
    b.violationCount - a.violationCount ||
    b.improvementCount - a.improvementCount ||
    b.informationCount - a.informationCount ||
    b.count - a.count ||
    compareText(a.serviceName ?? '', b.serviceName ?? '') ||
    compareText(a.targetLabel, b.targetLabel) ||
    timeValue(b.lastSeen) - timeValue(a.lastSeen) ||
    0
  );
}

export function buildIssues(findings: ValidationFinding[]): ValidationIssue[] {
  const issues: ValidationIssue[] = [];
  const byKey = new Map<string, { issue: ValidationIssue; entities: Set<string> }>();
  for (const finding of findings) {
    const key = issueKey(finding);
    const known = byKey.get(key);
    const signal = signalOf(finding);
    if (!known) {
      const issue: ValidationIssue = {
        key,
        severity: finding.severity ?? '',
        message: finding.message ?? '',
        signalType: normalizeSignalType(signal.type),
        targetLabel: issueTargetLabel(finding),
        ...(signal.serviceName ? { serviceName: signal.serviceName } : {}),
        ...(signal.scopeName ? { scopeName: signal.scopeName } : {}),
        count: 0,
        violationCount: 0,
        improvementCount: 0,
        informationCount: 0,
        affectedEntityCount: 1,
        firstSeen: finding.updatedAt,
        lastSeen: finding.updatedAt,
        findings: [finding],
      };
      issues.push(issue);
      byKey.set(key, { issue, entities: new Set([finding.entityKey]) });
      continue;
    }
    const { issue, entities } = known;
    issue.findings.push(finding);
    if (severityRank(finding.severity) > severityRank(issue.severity)) issue.severity = finding.severity;
    const time = timeValue(finding.updatedAt);
    if (time < timeValue(issue.firstSeen)) issue.firstSeen = finding.updatedAt;
    if (time >= timeValue(issue.lastSeen)) {
      issue.lastSeen = finding.updatedAt;
      issue.message = finding.message ?? '';
    }
    entities.add(finding.entityKey);
    issue.affectedEntityCount = entities.size;
  }
  for (const issue of issues) {
    issue.findings = sortValidationFindings(issue.findings);
    countVariants(issue);
    issue.targetLabel = displayTarget(issue);
  }
  return issues.sort(compareIssues);
}
