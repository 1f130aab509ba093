import { describe, expect, it } from 'vitest';
import type { TraceSummary } from '../../telemetry/types';
import {
  DEFAULT_TRACE_SORT,
  durationBarPercent,
  formatTraceSort,
  nextTraceSort,
  parseTraceSort,
  sortTraces,
  type TraceSort,
} from './traceListOrder';

const trace = (traceId: string, startSecond: number, durationMs: number, spanCount: number, status: string): TraceSummary => ({
  traceId,
  rootSpanName: traceId,
  startTimeUnixNano: `2026-01-01T00:00:${String(startSecond).padStart(2, '0')}.5Z`,
  durationMs,
  spanCount,
  status,
});

// The server's order: newest first.
const traces = [
  trace('d', 40, 5, 2, 'unset'),
  trace('c', 30, 900, 2, 'error'),
  trace('b', 20, 5, 40, 'ok'),
  trace('a', 10, 12, 1, 'mixed'),
];
const ids = (list: TraceSummary[]) => list.map((t) => t.traceId).join('');

describe('sortTraces', () => {
  it.each<[string, TraceSort, string]>([
    ['start newest first is the server order', { key: 'start', direction: 'desc' }, 'dcba'],
    ['start oldest first', { key: 'start', direction: 'asc' }, 'abcd'],
    ['longest first; ties keep their order', { key: 'duration', direction: 'desc' }, 'cadb'],
    ['shortest first; ties keep their order', { key: 'duration', direction: 'asc' }, 'dbac'],
    ['most spans first', { key: 'spans', direction: 'desc' }, 'bdca'],
    ['worst status first', { key: 'status', direction: 'desc' }, 'cabd'],
    ['best status first', { key: 'status', direction: 'asc' }, 'dbac'],
  ])('%s', (_name, sort, expected) => {
    expect(ids(sortTraces(traces, sort))).toBe(expected);
  });

  it('counts a trace without a start time as the oldest', () => {
    const undated = { ...trace('x', 0, 1, 1, 'ok'), startTimeUnixNano: undefined };
    expect(ids(sortTraces([undated, ...traces], { key: 'start', direction: 'asc' }))).toBe('xabcd');
  });
});

describe('sort in the address', () => {
  it.each<[string | null, TraceSort]>([
    ['duration-asc', { key: 'duration', direction: 'asc' }],
    ['status-desc', { key: 'status', direction: 'desc' }],
    [null, DEFAULT_TRACE_SORT],
    ['duration', DEFAULT_TRACE_SORT],
    ['name-asc', DEFAULT_TRACE_SORT],
  ])('reads %s', (text, sort) => {
    expect(parseTraceSort(text)).toEqual(sort);
  });

  it('writes nothing for the default order and round-trips the others', () => {
    expect(formatTraceSort(DEFAULT_TRACE_SORT)).toBeNull();
    const sort: TraceSort = { key: 'spans', direction: 'asc' };
    expect(parseTraceSort(formatTraceSort(sort))).toEqual(sort);
  });

  it('a second click on a column turns its order round', () => {
    const first = nextTraceSort(DEFAULT_TRACE_SORT, 'duration');
    expect(first).toEqual({ key: 'duration', direction: 'desc' });
    expect(nextTraceSort(first, 'duration')).toEqual({ key: 'duration', direction: 'asc' });
  });
});

describe('durationBarPercent', () => {
  it('keeps short traces visible beside one far longer', () => {
    const longest = 60_000;
    const short = durationBarPercent(5, longest);
    const medium = durationBarPercent(500, longest);
    expect(durationBarPercent(longest, longest)).toBe(100);
    // A linear scale would give 0.008% and 0.8%.
    expect(short).toBeGreaterThan(20);
    expect(medium).toBeGreaterThan(short + 10);
    expect(medium).toBeLessThan(100);
  });

  it.each([
    [0, 100, 0],
    [5, 0, 0],
    [-1, 100, 0],
    [Number.NaN, 100, 0],
    [0.0001, 60_000, 2],
  ])('duration %s of longest %s gives %s', (duration, longest, expected) => {
    expect(durationBarPercent(duration, longest)).toBe(expected);
  });
});
