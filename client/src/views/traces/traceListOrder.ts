import type { TraceSummary } from '../../telemetry/types';
import { parseTimeMs } from '../../util/time';

export type TraceSortKey = 'start' | 'duration' | 'spans' | 'status';
export type SortDirection = 'asc' | 'desc';

export interface TraceSort {
  key: TraceSortKey;
  direction: SortDirection;
}

// The server's own order: newest start first.
export const DEFAULT_TRACE_SORT: TraceSort = { key: 'start', direction: 'desc' };

const SORT_KEYS: readonly TraceSortKey[] = ['start', 'duration', 'spans', 'status'];

// "duration-desc" in the address; anything else is the default order.
export function parseTraceSort(text: string | null): TraceSort {
  const [key, direction] = (text ?? '').split('-');
  if (!SORT_KEYS.includes(key as TraceSortKey) || (direction !== 'asc' && direction !== 'desc')) return DEFAULT_TRACE_SORT;
  return { key: key as TraceSortKey, direction };
}

export function formatTraceSort(sort: TraceSort): string | null {
  return sort.key === DEFAULT_TRACE_SORT.key && sort.direction === DEFAULT_TRACE_SORT.direction
    ? null
    : `${sort.key}-${sort.direction}`;
}

// A click on a column's header: the first click sorts by it (largest,
// newest or worst first), a second one turns the order round.
export function nextTraceSort(current: TraceSort, key: TraceSortKey): TraceSort {
  if (current.key === key) return { key, direction: current.direction === 'desc' ? 'asc' : 'desc' };
  return { key, direction: 'desc' };
}

// Worse statuses rank higher, so "descending" puts errors first.
const STATUS_RANK: Record<string, number> = { error: 3, mixed: 2, ok: 1, unset: 0 };

function sortValue(trace: TraceSummary, key: TraceSortKey): number {
  switch (key) {
    case 'start': {
      const ms = parseTimeMs(trace.startTimeUnixNano);
      return Number.isFinite(ms) ? ms : -Infinity;
    }
    case 'duration':
      return trace.durationMs;
    case 'spans':
      return trace.spanCount;
    case 'status':
      return STATUS_RANK[trace.status] ?? 0;
  }
}

// A sorted copy; equal values keep the list's own (newest first) order, so
// rows do not jump around between updates.
export function sortTraces(traces: readonly TraceSummary[], sort: TraceSort): TraceSummary[] {
  if (sort.key === DEFAULT_TRACE_SORT.key && sort.direction === DEFAULT_TRACE_SORT.direction) return [...traces];
  const sign = sort.direction === 'desc' ? -1 : 1;
  const keyed = traces.map((trace, index) => ({ trace, index, value: sortValue(trace, sort.key) }));
  keyed.sort((a, b) => (a.value === b.value ? a.index - b.index : a.value < b.value ? -sign : sign));
  return keyed.map((entry) => entry.trace);
}

// The width of a duration bar in percent, on a logarithmic scale over the
// longest trace shown: a trace a thousand times longer than the rest leaves
// them readable bars instead of slivers. Never below 2% for a trace that took
// any time, so every bar can be seen.
export function durationBarPercent(durationMs: number, longestMs: number): number {
  if (!(longestMs > 0) || !(durationMs > 0)) return 0;
  const scale = (ms: number) => Math.log10(1 + ms * 1000); // microseconds keep sub-millisecond spans apart
  return Math.max(2, Math.min(100, (scale(durationMs) / scale(longestMs)) * 100));
}
