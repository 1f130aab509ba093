import { describe, expect, it } from 'vitest';
import type { ValidationIssue } from '../../telemetry/types';
import { NO_ISSUE_FILTER, filterIssues, groupIssues, issueFilterOptions, signalTabs, type IssueGroupBy } from './issueFilters';
import { buildIssues } from './issueGrouping';
import { finding } from './testFindings';

const metric = (metricName: string, serviceName: string, ruleId: string, severity = 'improvement') =>
  finding({ ruleId, severity, signal: { type: 'metric', metricName, serviceName, traceId: undefined, spanId: undefined } });

// shop: two span issues and a metric issue with two rules; cart: a log
// issue; no service: a resource issue.
const ISSUES: ValidationIssue[] = buildIssues([
  finding({ ruleId: 'deprecated_attribute', signal: { spanName: 'GET /a' } }),
  finding({ ruleId: 'enum_value', severity: 'information', signal: { spanName: 'GET /b' } }),
  metric('queue.depth', 'shop', 'unit_mismatch'),
  metric('queue.depth', 'shop', 'deprecated_metric', 'violation'),
  finding({ ruleId: 'unknown_attribute', severity: 'improvement', message: 'typo?', signal: { type: 'log', serviceName: 'cart', logBody: 'x' } }),
  finding({ ruleId: 'missing_service_name', signal: { type: 'resource', serviceName: '' } }),
]);

const labels = (issues: ValidationIssue[]) => issues.map((i) => i.targetLabel).sort();

describe('filterIssues', () => {
  it.each([
    ['nothing', {}, ['GET /a', 'GET /b', 'Resource', 'cart logs', 'queue.depth']],
    ['the highest severity', { severity: 'violation' }, ['GET /a', 'Resource', 'queue.depth']],
    ['a milder severity leaves out issues whose highest is worse', { severity: 'improvement' }, ['cart logs']],
    ['a service', { service: 'shop' }, ['GET /a', 'GET /b', 'queue.depth']],
    ['any rule of an issue', { rule: 'unit_mismatch' }, ['queue.depth']],
    ['the signal', { signal: 'span' }, ['GET /a', 'GET /b']],
    ['several at once', { service: 'shop', severity: 'information' }, ['GET /b']],
  ])('by %s', (_name, filter, expected) => {
    expect(labels(filterIssues(ISSUES, { ...NO_ISSUE_FILTER, ...filter }))).toEqual(expected);
  });
});

describe('signalTabs', () => {
  it('counts per signal under the other filters, whatever signal is chosen', () => {
    const tabs = signalTabs(ISSUES, { ...NO_ISSUE_FILTER, service: 'shop', signal: 'log' });
    expect(tabs.map((t) => [t.label, t.count])).toEqual([
      ['All', 3],
      ['Spans', 2],
      ['Metrics', 1],
      ['Logs', 0],
      ['Resources', 0],
    ]);
  });

  it('adds a tab for a signal type outside the usual four', () => {
    const extra = buildIssues([finding({ signal: { type: 'profile' } })]);
    expect(signalTabs(extra, NO_ISSUE_FILTER).at(-1)).toEqual({ type: 'profile', label: 'Profile', count: 1 });
  });
});

describe('issueFilterOptions', () => {
  it('offers what the issues hold, most severe first, and keeps the current choice', () => {
    const options = issueFilterOptions(ISSUES, { ...NO_ISSUE_FILTER, service: 'gone', rule: 'old_rule' });
    expect(options.severities).toEqual(['violation', 'improvement', 'information']);
    expect(options.services).toEqual(['cart', 'gone', 'shop']);
    expect(options.rules).toEqual([
      'deprecated_attribute',
      'deprecated_metric',
      'enum_value',
      'missing_service_name',
      'old_rule',
      'unit_mismatch',
      'unknown_attribute',
    ]);
  });
});

describe('groupIssues', () => {
  it.each<[IssueGroupBy, [string, string[]][]]>([
    ['none', [['All issues', ['GET /a', 'GET /b', 'Resource', 'cart logs', 'queue.depth']]]],
    [
      'severity',
      [
        ['Violation', ['GET /a', 'Resource', 'queue.depth']],
        ['Improvement', ['cart logs']],
        ['Information', ['GET /b']],
      ],
    ],
    [
      'service',
      [
        ['cart', ['cart logs']],
        ['shop', ['GET /a', 'GET /b', 'queue.depth']],
        ['No service', ['Resource']],
      ],
    ],
    [
      'rule',
      [
        ['deprecated_attribute', ['GET /a']],
        ['deprecated_metric, unit_mismatch', ['queue.depth']],
        ['enum_value', ['GET /b']],
        ['missing_service_name', ['Resource']],
        ['unknown_attribute', ['cart logs']],
      ],
    ],
    [
      'signal',
      [
        ['Spans', ['GET /a', 'GET /b']],
        ['Metrics', ['queue.depth']],
        ['Logs', ['cart logs']],
        ['Resources', ['Resource']],
      ],
    ],
  ])('by %s', (by, expected) => {
    expect(groupIssues(ISSUES, by).map((g): [string, string[]] => [g.label, labels(g.issues)])).toEqual(expected);
  });

  it('keeps the ranking of the issues inside a group', () => {
    const [shop] = groupIssues(ISSUES, 'service').filter((g) => g.key === 'shop');
    expect(shop.issues).toEqual(ISSUES.filter((i) => i.serviceName === 'shop'));
  });
});
