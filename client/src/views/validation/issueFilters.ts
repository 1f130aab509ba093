// Filtering and grouping of the issue list, and the signal tabs above it.
import type { ValidationIssue } from '../../telemetry/types';
import { SEVERITIES, severityRank } from './issueGrouping';
import { formatCount } from '../../util/formatCount';

export type IssueGroupBy = 'none' | 'severity' | 'service' | 'rule' | 'signal';

export const GROUP_BY_OPTIONS: { value: IssueGroupBy; label: string }[] = [
  { value: 'none', label: 'No grouping' },
  { value: 'severity', label: 'Severity' },
  { value: 'service', label: 'Service' },
  { value: 'rule', label: 'Rule' },
  { value: 'signal', label: 'Signal' },
];

// Empty texts match everything. Severity is the issue's own (its highest);
// a rule matches when any finding of the issue has it.
export interface IssueFilter {
  severity: string;
  service: string;
  rule: string;
  signal: string;
}

export const NO_ISSUE_FILTER: IssueFilter = { severity: '', service: '', rule: '', signal: '' };

// The signal types every result can have, in tab order; others follow.
const KNOWN_SIGNALS = ['span', 'metric', 'log', 'resource'];
const SIGNAL_LABELS: Record<string, string> = {
  span: 'Spans',
  metric: 'Metrics',
  log: 'Logs',
  resource: 'Resources',
};

export function signalLabel(type: string): string {
  return SIGNAL_LABELS[type] ?? (type ? type[0].toUpperCase() + type.slice(1) : 'Other');
}

export function severityLabel(severity: string): string {
  return severity ? severity[0].toUpperCase() + severity.slice(1) : 'Unrated';
}

// "3 violations", "1 improvement", "2 information".
export function severityCountText(severity: string, count: number): string {
  const word = severityLabel(severity).toLowerCase();
  const plural = count !== 1 && severity !== 'information' && severity !== '' ? 's' : '';
  return `${formatCount(count)} ${word}${plural}`;
}

// One item of a signal type: "Span", "Log record".
export function signalName(type: string): string {
  return SIGNAL_NAMES[type] ?? (type ? type[0].toUpperCase() + type.slice(1) : 'Signal');
}

const SIGNAL_NAMES: Record<string, string> = {
  span: 'Span',
  metric: 'Metric',
  log: 'Log record',
  resource: 'Resource',
};

function compareText(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

export function issueRuleIds(issue: ValidationIssue): string[] {
  const rules = new Set<string>();
  for (const finding of issue.findings) if (finding.ruleId) rules.add(finding.ruleId);
  return [...rules].sort(compareText);
}

function matches(issue: ValidationIssue, filter: IssueFilter, ignoreSignal: boolean): boolean {
  if (filter.severity && issue.severity !== filter.severity) return false;
  if (filter.service && (issue.serviceName ?? '') !== filter.service) return false;
  if (!ignoreSignal && filter.signal && issue.signalType !== filter.signal) return false;
  if (filter.rule && !issue.findings.some((finding) => finding.ruleId === filter.rule)) return false;
  return true;
}

export function filterIssues(issues: ValidationIssue[], filter: IssueFilter): ValidationIssue[] {
  return issues.filter((issue) => matches(issue, filter, false));
}

export interface SignalTab {
  // '' is the tab of all signals.
  type: string;
  label: string;
  count: number;
}

// All, then one tab per signal type; counts follow the other filters, so a
// tab tells what choosing it would show.
export function signalTabs(issues: ValidationIssue[], filter: IssueFilter): SignalTab[] {
  const counts = new Map<string, number>(KNOWN_SIGNALS.map((type) => [type, 0]));
  let all = 0;
  for (const issue of issues) {
    if (!matches(issue, filter, true)) continue;
    all++;
    counts.set(issue.signalType, (counts.get(issue.signalType) ?? 0) + 1);
  }
  const others = [...counts.keys()].filter((type) => !KNOWN_SIGNALS.includes(type)).sort(compareText);
  return [
    { type: '', label: 'All', count: all },
    ...[...KNOWN_SIGNALS, ...others].map((type) => ({ type, label: signalLabel(type), count: counts.get(type) ?? 0 })),
  ];
}

export interface FilterOptions {
  severities: string[];
  services: string[];
  rules: string[];
}

// The choices each filter offers: what the issues hold, plus the current
// choice so it stays visible after the data moved on.
export function issueFilterOptions(issues: ValidationIssue[], current: IssueFilter): FilterOptions {
  const severities = new Set<string>(SEVERITIES);
  const services = new Set<string>();
  const rules = new Set<string>();
  for (const issue of issues) {
    if (issue.severity) severities.add(issue.severity);
    if (issue.serviceName) services.add(issue.serviceName);
    for (const rule of issueRuleIds(issue)) rules.add(rule);
  }
  if (current.severity) severities.add(current.severity);
  if (current.service) services.add(current.service);
  if (current.rule) rules.add(current.rule);
  return {
    severities: [...severities].sort((a, b) => severityRank(b) - severityRank(a) || compareText(a, b)),
    services: [...services].sort(compareText),
    rules: [...rules].sort(compareText),
  };
}

export interface IssueGroup {
  key: string;
  label: string;
  issues: ValidationIssue[];
}

function groupKey(issue: ValidationIssue, by: IssueGroupBy): string {
  switch (by) {
    case 'severity':
      return issue.severity;
    case 'service':
      return issue.serviceName ?? '';
    case 'rule':
      // An issue about one metric can hold several rules; it is grouped
      // under all of them together.
      return issueRuleIds(issue).join(', ');
    case 'signal':
      return issue.signalType;
    case 'none':
      return '';
  }
}

function groupLabel(key: string, by: IssueGroupBy): string {
  switch (by) {
    case 'severity':
      return severityLabel(key);
    case 'service':
      return key || 'No service';
    case 'rule':
      return key || 'No rule';
    case 'signal':
      return signalLabel(key);
    case 'none':
      return 'All issues';
  }
}

function signalOrder(type: string): number {
  const index = KNOWN_SIGNALS.indexOf(type);
  return index >= 0 ? index : KNOWN_SIGNALS.length;
}

function compareGroups(a: string, b: string, by: IssueGroupBy): number {
  switch (by) {
    case 'severity':
      return severityRank(b) - severityRank(a) || compareText(a, b);
    case 'signal':
      return signalOrder(a) - signalOrder(b) || compareText(a, b);
    default:
      // Named groups alphabetically, the nameless one last.
      if (!a !== !b) return a ? -1 : 1;
      return compareText(a, b);
  }
}

// Issues keep their order (the server's ranking) inside each group.
export function groupIssues(issues: ValidationIssue[], by: IssueGroupBy): IssueGroup[] {
  const groups = new Map<string, ValidationIssue[]>();
  for (const issue of issues) {
    const key = groupKey(issue, by);
    const members = groups.get(key);
    if (members) members.push(issue);
    else groups.set(key, [issue]);
  }
  return [...groups.entries()]
    .sort(([a], [b]) => compareGroups(a, b, by))
    .map(([key, members]) => ({ key, label: groupLabel(key, by), issues: members }));
}
