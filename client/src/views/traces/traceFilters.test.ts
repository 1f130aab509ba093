import { describe, expect, it } from 'vitest';
import { buildQueryString } from '../../api/queryString';
import { initialPanelWidth } from './TraceDetailPanel';
import { traceListSummary, traceStillShownQuery } from './traceFilters';

describe('trace list', () => {
  it.each([
    [{ shown: 100, filtered: false, total: 118 }, '100 of 118 traces'],
    [{ shown: 1, filtered: false, total: 1 }, '1 trace'],
    // Statistics that lag behind the list never make it read "100 of 99".
    [{ shown: 100, filtered: false, total: 99 }, '100 traces'],
    [{ shown: 3, filtered: false }, '3 traces'],
    [{ shown: 100, filtered: true, more: true }, '100 of more than 100 traces matching'],
    [{ shown: 7, filtered: true, more: false }, '7 traces matching'],
  ])('summarises %j as %s', (list, text) => {
    expect(traceListSummary(list)).toBe(text);
  });

  it('looks for the open trace under the current clauses', () => {
    const clauses = [
      { key: 'serviceName', op: 'eq' as const, value: 'shop' },
      { key: 'minSpanCount', op: 'eq' as const, value: '2' },
    ];
    expect(decodeURIComponent(buildQueryString(traceStillShownQuery(clauses, 'abc')!))).toBe(
      '?limit=1&filter[serviceName][eq]=shop&filter[traceId][eq]=abc&range[spanCount][gte]=2',
    );
    // A trace id clause for another trace rules it out without asking.
    expect(traceStillShownQuery([{ key: 'traceId', op: 'eq', value: 'def' }], 'abc')).toBeNull();
    expect(traceStillShownQuery([{ key: 'traceId', op: 'eq', value: 'ABC' }], 'abc')).not.toBeNull();
  });
});

describe('trace detail panel', () => {
  it.each([
    [2400, 1600],
    [1200, 880],
    [880, 560],
    // Narrow windows: never wider than the window.
    [700, 560],
    [520, 520],
  ])('opens %s px windows at %s px', (viewport, width) => {
    expect(initialPanelWidth(viewport)).toBe(width);
  });
});
