// Turns the metric groups of a preview panel into the series a chart draws:
// window, split into series, rates for counters, percentiles or means for
// histograms and summaries, the latest value for single-value charts, and a
// cap on how much is drawn.
import type { MetricDataPoint, MetricGroup } from '../../telemetry/types';
import { parseTimeMs, toNumber } from '../../util/time';
import { stringifyAttributes } from '../metrics/metricSeries';
import type { ParsedQuery } from './previewTypes';

export const MAX_SERIES_PER_PANEL = 20;
export const MAX_POINTS_PER_SERIES = 400;

export interface TimeWindow {
  label: string;
  ms: number | null; // null: no cut-off
}

export const TIME_WINDOWS: readonly TimeWindow[] = [
  { label: '1 min', ms: 60_000 },
  { label: '5 min', ms: 300_000 },
  { label: '1 hour', ms: 3_600_000 },
  { label: '24 hrs', ms: 86_400_000 },
  { label: 'All', ms: null },
];
export const DEFAULT_WINDOW = TIME_WINDOWS[0];

// Charts that show one current value per series rather than a line.
export const LATEST_VALUE_CHARTS = new Set(['single_value', 'list', 'heatmap', 'table']);

export interface ChartPoint {
  timeMs: number;
  value: number;
}

export interface PanelSeries {
  key: string;
  label: string;
  metricName: string;
  serviceName: string;
  unit: string;
  points: ChartPoint[];
}

export interface PanelData {
  series: PanelSeries[];
  truncated: boolean;
}

interface RawSeries {
  key: string;
  label: string;
  points: { timeMs: number; point: MetricDataPoint }[];
}

// The value at `fraction` (0..1) of a histogram whose bucket i holds
// counts[i] observations between bounds[i-1] and bounds[i]. The first bucket
// starts at 0; the last (overflow) bucket is taken to end at twice the last
// bound.
export function interpolatePercentile(counts: number[], bounds: number[], fraction: number): number {
  const clean = counts.map((c) => (Number.isFinite(c) && c > 0 ? c : 0));
  const total = clean.reduce((a, b) => a + b, 0);
  if (total === 0) return 0;
  const target = fraction * total;
  let previous = 0;
  for (let i = 0; i < clean.length; i++) {
    const running = previous + clean[i];
    if (running >= target && clean[i] > 0) {
      const lower = i === 0 ? 0 : (bounds[i - 1] ?? bounds[bounds.length - 1] ?? 0);
      const upper =
        i < bounds.length ? bounds[i] : bounds.length > 0 ? 2 * bounds[bounds.length - 1] : lower;
      return lower + ((target - previous) / clean[i]) * (upper - lower);
    }
    previous = running;
  }
  const last = bounds.length > 0 ? 2 * bounds[bounds.length - 1] : 0;
  return last;
}

function percentileFraction(query: ParsedQuery | undefined): number | null {
  if (query?.aggregation !== 'percentile' || typeof query.percentile !== 'number') return null;
  return query.percentile / 100;
}

function isRateSum(points: MetricDataPoint[]): boolean {
  return points.some((p) => p.isMonotonic === true && p.temporality !== 'delta');
}

const seconds = (ms: number) => ms / 1000;
const num = (v: number | string | undefined) => {
  const n = v === undefined ? 0 : toNumber(v);
  return Number.isFinite(n) ? n : 0;
};

function mean(point: MetricDataPoint): number {
  const count = num(point.count);
  return count > 0 ? num(point.sum) / count : num(point.value);
}

function summaryValue(point: MetricDataPoint, fraction: number | null): number | null {
  if (fraction !== null) {
    const quantiles = point.quantiles ?? [];
    if (quantiles.length === 0) return null;
    let best = quantiles[0];
    const distance = (q: (typeof quantiles)[number]) => Math.abs(toNumber(q.quantile) - fraction);
    for (const q of quantiles) if (distance(q) < distance(best)) best = q;
    return toNumber(best.value);
  }
  const count = num(point.count);
  return count > 0 ? num(point.sum) / count : num(point.value);
}

// The values drawn for one series, before the latest-value rule.
function seriesValues(type: string, raw: RawSeries, fraction: number | null, rate: boolean): ChartPoint[] {
  const pts = raw.points;
  const out: ChartPoint[] = [];
  const pairs = (fn: (prev: MetricDataPoint, cur: MetricDataPoint, dtMs: number) => number | null) => {
    for (let i = 1; i < pts.length; i++) {
      const value = fn(pts[i - 1].point, pts[i].point, pts[i].timeMs - pts[i - 1].timeMs);
      if (value !== null && Number.isFinite(value)) out.push({ timeMs: pts[i].timeMs, value });
    }
  };
  switch (type) {
    case 'sum':
      if (!rate) break;
      pairs((prev, cur, dtMs) => (dtMs > 0 ? Math.max(0, (num(cur.value) - num(prev.value)) / seconds(dtMs)) : null));
      return out;
    case 'histogram':
      pairs((prev, cur) => {
        const dc = num(cur.count) - num(prev.count);
        if (dc <= 0) return null;
        const bounds = cur.explicitBounds ?? [];
        if (fraction !== null && bounds.length > 0) {
          const counts = (cur.bucketCounts ?? []).map((c, i) => num(c) - num(prev.bucketCounts?.[i]));
          return interpolatePercentile(counts, bounds.map(toNumber), fraction);
        }
        return (num(cur.sum) - num(prev.sum)) / dc;
      });
      return out;
    case 'exponential_histogram':
      if (fraction !== null) return out;
      pairs((prev, cur) => {
        const dc = num(cur.count) - num(prev.count);
        return dc > 0 ? (num(cur.sum) - num(prev.sum)) / dc : null;
      });
      return out;
    case 'summary':
      for (const p of pts) {
        const value = summaryValue(p.point, fraction);
        if (value !== null && Number.isFinite(value)) out.push({ timeMs: p.timeMs, value });
      }
      return out;
  }
  for (const p of pts) out.push({ timeMs: p.timeMs, value: num(p.point.value) });
  return out;
}

// Keeps at most `max` points by an even stride, always with the newest one.
export function stridePoints<T>(points: T[], max: number): T[] {
  if (points.length <= max) return points;
  const picked: T[] = [];
  for (let k = max - 1; k >= 0; k--) picked.push(points[points.length - 1 - Math.floor((k * points.length) / max)]);
  return picked;
}

function splitSeries(group: MetricGroup, cutoffMs: number | null): RawSeries[] {
  const byKey = new Map<string, RawSeries>();
  for (const point of group.dataPoints ?? []) {
    const timeMs = parseTimeMs(point.timeUnixNano);
    if (!Number.isFinite(timeMs) || (cutoffMs !== null && timeMs < cutoffMs)) continue;
    const resource = stringifyAttributes(point.resource?.attributes ?? null);
    const attributes = stringifyAttributes(point.attributes ?? null);
    const key = `resource:${resource}|point:${attributes}`;
    let series = byKey.get(key);
    if (!series) {
      series = { key, label: attributes || group.serviceName || group.name, points: [] };
      byKey.set(key, series);
    }
    series.points.push({ timeMs, point });
  }
  const list = [...byKey.values()].sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
  for (const s of list) s.points.sort((a, b) => a.timeMs - b.timeMs);
  return list;
}

export function panelSeries(
  groups: MetricGroup[],
  query: ParsedQuery | undefined,
  chartType: string,
  windowMs: number | null,
  nowMs: number,
): PanelData {
  const fraction = percentileFraction(query);
  const latestOnly = LATEST_VALUE_CHARTS.has(chartType);
  const cutoff = windowMs === null ? null : nowMs - windowMs;
  const all: PanelSeries[] = [];
  for (const group of groups) {
    const raws = splitSeries(group, cutoff);
    const rate = group.type === 'sum' && isRateSum(raws.flatMap((r) => r.points.map((p) => p.point)));
    for (const raw of raws) {
      let points = seriesValues(group.type, raw, fraction, rate);
      if (points.length === 0 && latestOnly && raw.points.length > 0) {
        const last = raw.points[raw.points.length - 1];
        const value = group.type.endsWith('histogram') ? mean(last.point) : num(last.point.value);
        points = [{ timeMs: last.timeMs, value }];
      }
      if (points.length === 0) continue;
      all.push({
        key: `${group.name}|${group.serviceName ?? ''}|${group.scopeName ?? ''}|${raw.key}`,
        label: raw.label,
        metricName: group.name,
        serviceName: group.serviceName ?? '',
        unit: group.unit ?? '',
        points,
      });
    }
  }
  let truncated = all.length > MAX_SERIES_PER_PANEL;
  const series = all.slice(0, MAX_SERIES_PER_PANEL).map((s) => {
    if (s.points.length <= MAX_POINTS_PER_SERIES) return s;
    truncated = true;
    return { ...s, points: stridePoints(s.points, MAX_POINTS_PER_SERIES) };
  });
  return { series, truncated };
}
