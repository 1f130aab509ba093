import { describe, expect, it } from 'vitest';
import { initialTab, tabBadge, TABS } from '../app/tabs';
import { shortcutFor } from '../app/shortcuts';
import { applyClause, chipText, narrowDefinitions, numberKeyRefused, numberValueRefused, valuePlaceholder } from './filterLogic';
import type { FilterDefinition } from './types';
import { TRACE_FILTER_DEFINITIONS } from '../views/traces/traceFilters';

const defs: FilterDefinition[] = [
  { key: 'serviceName', label: 'Service', kind: 'text' },
  { key: 'rootSpanName', label: 'Root Span', kind: 'text' },
  { key: 'spanCount', label: 'Span Count', kind: 'number', step: 1 },
  { key: 'status', label: 'Status', kind: 'enum', options: [{ label: 'Error', value: 'error' }] },
  { key: 'timeFrom', label: 'Start from', kind: 'datetime' },
];

describe('filter menu and composer', () => {
  it('narrows by key or label, prefix matches first, then by label', () => {
    expect(narrowDefinitions(defs, 'span').map((d) => d.key)).toEqual(['spanCount', 'rootSpanName']);
    expect(narrowDefinitions(defs, 'S').map((d) => d.label)).toEqual([
      'Service',
      'Span Count',
      'Start from',
      'Status',
      'Root Span',
    ]);
    expect(narrowDefinitions(defs, 'zzz')).toEqual([]);
  });

  it('builds value placeholders', () => {
    expect(valuePlaceholder(defs[0])).toBe('Enter Service');
    expect(valuePlaceholder(defs[3])).toBe('Select Status');
    expect(valuePlaceholder(defs[4])).toBe('Select Start from');
    expect(valuePlaceholder({ key: 'd', kind: 'number', placeholder: 'milliseconds' })).toBe('Enter milliseconds');
  });

  it('refuses minus everywhere and fractions for whole numbers', () => {
    const duration = TRACE_FILTER_DEFINITIONS.find((d) => d.key === 'minDurationMs')!;
    expect([numberKeyRefused(defs[2], '-'), numberKeyRefused(defs[2], '.'), numberKeyRefused(defs[2], '5')]).toEqual([
      true,
      true,
      false,
    ]);
    expect([numberKeyRefused(duration, '-'), numberKeyRefused(duration, '.')]).toEqual([true, false]);
    expect(numberKeyRefused(defs[0], '-')).toBe(false);
  });

  it.each([
    // [value, refused by a whole-number filter, refused by a decimal filter]
    ['12', false, false],
    [' 7 ', false, false],
    ['0', false, false],
    ['2.5', true, false],
    ['.5', true, false],
    ['1e3', true, false],
    ['-2.5', true, true],
    ['-0', true, true],
    ['-3', true, true],
    ['+3', true, true],
    ['0x10', true, true],
    ['1,5', true, true],
    ['abc', true, true],
  ])('checks a pasted or typed number %j', (value, wholeRefused, decimalRefused) => {
    const duration = TRACE_FILTER_DEFINITIONS.find((d) => d.key === 'minDurationMs')!;
    expect(numberValueRefused(defs[2], value)).toBe(wholeRefused);
    expect(numberValueRefused(duration, value)).toBe(decimalRefused);
    expect(numberValueRefused(defs[0], value)).toBe(false);
    // A refused value never becomes a clause.
    expect(applyClause([], defs[2], 'eq', value).length).toBe(wholeRefused ? 0 : 1);
    expect(applyClause([], duration, 'eq', value).length).toBe(decimalRefused ? 0 : 1);
  });

  it('applies a clause by replacing the same key, trimming and ignoring empty values', () => {
    let clauses = applyClause([], defs[0], 'eq', '  cart ');
    clauses = applyClause(clauses, defs[1], 'neq', 'GET');
    clauses = applyClause(clauses, defs[0], 'neq', 'web');
    expect(clauses).toEqual([
      { key: 'rootSpanName', op: 'neq', value: 'GET' },
      { key: 'serviceName', op: 'neq', value: 'web' },
    ]);
    expect(applyClause(clauses, defs[0], 'eq', '   ')).toBe(clauses);
  });

  it('turns a local date-time into UTC ISO text and keeps unparseable text', () => {
    const [clause] = applyClause([], defs[4], 'eq', '2024-03-05T10:30');
    expect(clause.value).toBe(new Date('2024-03-05T10:30').toISOString());
    expect(applyClause([], defs[4], 'eq', ' soon ')[0].value).toBe('soon');
  });

  it('writes chips with chip label, operator label and value', () => {
    const min = TRACE_FILTER_DEFINITIONS.find((d) => d.key === 'minDurationMs')!;
    expect(chipText(min, { key: 'minDurationMs', op: 'neq', value: '20' })).toBe('Min Duration < 20');
    expect(chipText({ ...defs[0], chipLabel: 'svc' }, { key: 'serviceName', op: 'eq', value: 'a' })).toBe('svc = a');
    expect(chipText(defs[3], { key: 'status', op: 'neq', value: 'error' })).toBe('Status != Error');
  });
});

describe('shell', () => {
  it.each([
    ['?tab=logs', 'logs'],
    ['?tab=other', 'overview'],
    ['', 'overview'],
  ])('starts %s on %s', (search, tab) => {
    expect(initialTab(search)).toBe(tab);
  });

  const press = (key: string, mods: Partial<Record<'altKey' | 'ctrlKey' | 'metaKey', boolean>> = {}) => ({
    key,
    altKey: false,
    ctrlKey: false,
    metaKey: false,
    ...mods,
  });

  it('maps keys to shortcuts outside inputs only', () => {
    expect(shortcutFor(press('3'), false)).toEqual({ kind: 'tab', tab: 'traces' });
    expect(shortcutFor(press('3'), true)).toBeNull();
    expect(shortcutFor(press('P'), false)).toEqual({ kind: 'pause' });
    expect(shortcutFor(press('?'), false)).toEqual({ kind: 'help' });
    expect(shortcutFor(press('1', { ctrlKey: true }), false)).toBeNull();
    expect(shortcutFor(press('9'), false)).toBeNull();
  });

  it('labels count badges for assistive technology', () => {
    const stats = { spanCount: 0, dataPointCount: 0, metricNameCount: 1, logCount: 0, traceCount: 12, serviceNames: ['a', 'b'] };
    const badge = (id: string, issues = 0) => tabBadge(TABS.find((t) => t.id === id)!, stats, issues)?.ariaLabel;
    expect(badge('metrics')).toBe('Metrics, 1 metric name');
    expect(badge('traces')).toBe('Traces, 12 traces');
    expect(badge('services')).toBe('Services, 2 services');
    expect(badge('logs')).toBeUndefined();
    expect(badge('validation', 1)).toBe('Validation, 1 issue');
    expect(badge('overview', 5)).toBeUndefined();
  });
});
