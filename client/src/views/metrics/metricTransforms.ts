import type { MetricDataPoint } from '../../telemetry/types';
import { parseTimeMs, toNumber } from '../../util/time';
import type { MetricSeries, SeriesPoint } from './metricSeries';

// How a series is charted: a counter as its rate per second or its running
// total, a histogram as its mean or its p50/p95/p99 lines.
export type ValueMode = 'value' | 'rate' | 'percentiles';

export function isCounter(series: Pick<MetricSeries, 'type' | 'latest'>): boolean {
  return series.type === 'sum' && series.latest.isMonotonic === true;
}

export function isHistogram(series: Pick<MetricSeries, 'type'>): boolean {
  return series.type === 'histogram';
}

// Per-second rate between neighbouring points of a monotonic sum. A
// cumulative counter that goes down was restarted: the new value is what
// accrued since the restart. A delta point carries its own increase over
// its start..end window.
export function counterRate(points: MetricDataPoint[]): SeriesPoint[] {
  const out: SeriesPoint[] = [];
  for (let i = 0; i < points.length; i++) {
    const point = points[i];
    const timeMs = parseTimeMs(point.timeUnixNano);
    const value = toNumber(point.value ?? 0);
    if (point.temporality === 'DELTA') {
      const startMs = parseTimeMs(point.startTimeUnixNano);
      const seconds = (timeMs - startMs) / 1000;
      if (Number.isFinite(seconds) && seconds > 0) out.push({ timeMs, value: value / seconds });
      continue;
    }
    if (i === 0) continue;
    const previous = points[i - 1];
    const previousMs = parseTimeMs(previous.timeUnixNano);
    const seconds = (timeMs - previousMs) / 1000;
    if (!(seconds > 0)) continue;
    const previousValue = toNumber(previous.value ?? 0);
    const increase = value >= previousValue ? value - previousValue : value;
    out.push({ timeMs, value: increase / seconds });
  }
  return out;
}

// The value below which the share q (0..1) of observations falls, from
// explicit-bucket counts: linear inside the bucket that holds the rank.
// The first bucket starts at 0 (or the observed min); the open last bucket
// reports its lower bound (or the observed max), since it has no upper one.
export function bucketQuantile(
  q: number,
  counts: readonly number[],
  bounds: readonly number[],
  observed: { min?: number; max?: number } = {},
): number | null {
  const total = counts.reduce((sum, c) => sum + c, 0);
  if (total <= 0 || counts.length === 0) return null;
  const rank = q * total;
  let below = 0;
  for (let i = 0; i < counts.length; i++) {
    const count = counts[i];
    if (count > 0 && below + count >= rank) {
      if (i >= bounds.length) return observed.max ?? bounds[bounds.length - 1] ?? null;
      const upper = bounds[i];
      let lower = i === 0 ? Math.min(0, upper) : bounds[i - 1];
      if (i === 0 && observed.min !== undefined) lower = Math.min(observed.min, upper);
      const position = (rank - below) / count;
      const estimate = lower + (upper - lower) * position;
      return observed.max !== undefined ? Math.min(estimate, observed.max) : estimate;
    }
    below += count;
  }
  return null;
}

export const PERCENTILES = [
  { label: 'p50', q: 0.5 },
  { label: 'p95', q: 0.95 },
  { label: 'p99', q: 0.99 },
] as const;

// p50/p95/p99 of each histogram point. Cumulative points carry every
// observation since the start: the difference to the previous point is
// what arrived in between, and that is what a percentile over time means.
export function histogramPercentiles(points: MetricDataPoint[]): { timeMs: number; values: (number | null)[] }[] {
  const out: { timeMs: number; values: (number | null)[] }[] = [];
  for (let i = 0; i < points.length; i++) {
    const point = points[i];
    const bounds = (point.explicitBounds ?? []).map(toNumber);
    let counts = point.bucketCounts ?? [];
    let observed: { min?: number; max?: number } = {
      min: point.min === undefined ? undefined : toNumber(point.min),
      max: point.max === undefined ? undefined : toNumber(point.max),
    };
    const previous = points[i - 1];
    if (point.temporality !== 'DELTA' && previous && sameBuckets(previous, point)) {
      const difference = counts.map((c, j) => c - (previous.bucketCounts![j] ?? 0));
      // A restarted histogram counts from zero again: keep its own counts.
      if (difference.every((c) => c >= 0) && difference.some((c) => c > 0)) {
        counts = difference;
        observed = {}; // min and max cover the whole run, not the interval
      } else if (difference.every((c) => c === 0)) {
        continue; // nothing arrived in between
      }
    }
    out.push({
      timeMs: parseTimeMs(point.timeUnixNano),
      values: PERCENTILES.map(({ q }) => bucketQuantile(q, counts, bounds, observed)),
    });
  }
  return out;
}

function sameBuckets(a: MetricDataPoint, b: MetricDataPoint): boolean {
  const x = a.explicitBounds ?? [];
  const y = b.explicitBounds ?? [];
  return (
    x.length === y.length &&
    x.every((bound, i) => toNumber(bound) === toNumber(y[i])) &&
    (a.bucketCounts?.length ?? 0) === (b.bucketCounts?.length ?? 0)
  );
}

// Time ranges offered over the stored points, ending at the newest point.
export const TIME_RANGES = [
  { key: 'all', label: 'All stored', ms: Infinity },
  { key: '1m', label: 'Last minute', ms: 60_000 },
  { key: '5m', label: 'Last 5 minutes', ms: 300_000 },
  { key: '15m', label: 'Last 15 minutes', ms: 900_000 },
  { key: '1h', label: 'Last hour', ms: 3_600_000 },
] as const;

export type TimeRangeKey = (typeof TIME_RANGES)[number]['key'];

// The points of the range that ends at `endMs`.
export function withinRange<T>(items: T[], timeOf: (item: T) => number, rangeMs: number, endMs: number): T[] {
  if (!Number.isFinite(rangeMs)) return items;
  const from = endMs - rangeMs;
  return items.filter((item) => timeOf(item) >= from);
}
