import type { AttributeMap, AttributeValue, MetricDataPoint, MetricGroup, Resource, Scope } from '../../telemetry/types';
import { parseTimeMs, toNumber } from '../../util/time';

export function stringifyAttributeValue(value: AttributeValue | undefined): string {
  if (typeof value === 'string') return value;
  return JSON.stringify(value ?? null);
}

// key=value pairs sorted by key and joined by commas.
export function stringifyAttributes(attributes: AttributeMap | undefined): string {
  if (!attributes) return '';
  return Object.keys(attributes)
    .sort(compareText)
    .map((key) => `${key}=${stringifyAttributeValue(attributes[key])}`)
    .join(',');
}

function compareText(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

export function metricListKey(group: MetricGroup): string {
  return `${group.name}|${group.serviceName || 'unknown'}|${group.scopeName ?? ''}`;
}

export function metricSeriesKey(name: string, service: string, scope: string, point: MetricDataPoint): string {
  return `${name}|${service}|${scope}|resource:${stringifyAttributes(point.resource?.attributes)}|point:${stringifyAttributes(point.attributes)}`;
}

const AVERAGED_TYPES = new Set(['histogram', 'exponential_histogram', 'summary']);

// Histogram and summary points carry a sum of their observations; the store
// leaves out a sum of 0, so a missing sum there means 0.
export function pointSum(point: MetricDataPoint): number | undefined {
  if (point.sum !== undefined) return toNumber(point.sum);
  return AVERAGED_TYPES.has(point.type) ? 0 : undefined;
}

// The one number a point contributes to a chart: the mean observation for
// histograms and summaries with observations. May be NaN or infinite.
export function chartValue(point: MetricDataPoint): number {
  if (AVERAGED_TYPES.has(point.type) && (point.count ?? 0) > 0) {
    return pointSum(point)! / point.count!;
  }
  if (point.value !== undefined) return toNumber(point.value);
  if (point.sum !== undefined) return toNumber(point.sum);
  if (point.count !== undefined) return point.count;
  return 0;
}

export interface SeriesPoint {
  timeMs: number;
  value: number;
}

export interface MetricSeries {
  key: string;
  name: string;
  type: string;
  unit: string;
  description: string;
  attributes: AttributeMap;
  scope: Scope | undefined;
  resource: Resource | undefined;
  points: SeriesPoint[];
  // The points as received, oldest first: rates and percentiles need
  // more than the one charted number.
  dataPoints: MetricDataPoint[];
  latest: MetricDataPoint;
  latestValue: number;
}

export interface MetricEntry {
  key: string;
  name: string;
  type: string;
  unit: string;
  description: string;
  serviceName: string;
  scopeName: string;
  seriesCount: number;
  dataPointCount: number;
  series: MetricSeries[];
}

// One list entry per metric, service and scope, with the series of all its
// groups in order of first appearance. Entries are sorted by metric name,
// then service and scope, so the services of one metric stand together and
// the list does not reshuffle as points arrive.
export function buildMetricEntries(groups: MetricGroup[]): MetricEntry[] {
  const entries = new Map<string, MetricEntry & { serverSeriesCount?: number; seriesByKey: Map<string, MetricSeries> }>();
  for (const group of groups) {
    const key = metricListKey(group);
    let entry = entries.get(key);
    if (!entry) {
      entry = {
        key,
        name: group.name,
        type: group.type,
        unit: group.unit ?? '',
        description: group.description ?? '',
        serviceName: group.serviceName || 'unknown',
        scopeName: group.scopeName ?? '',
        seriesCount: 0,
        dataPointCount: 0,
        series: [],
        seriesByKey: new Map(),
      };
      entries.set(key, entry);
    }
    entry.dataPointCount += group.dataPointCount ?? 0;
    if (group.seriesCount) entry.serverSeriesCount = (entry.serverSeriesCount ?? 0) + group.seriesCount;
    for (const point of group.dataPoints ?? []) {
      const seriesKey = metricSeriesKey(group.name, group.serviceName ?? '', group.scopeName ?? '', point);
      let series = entry.seriesByKey.get(seriesKey);
      if (!series) {
        series = {
          key: seriesKey,
          name: point.name || group.name,
          type: point.type || group.type,
          unit: point.unit ?? group.unit ?? '',
          description: point.description ?? group.description ?? '',
          attributes: point.attributes ?? null,
          scope: point.scope,
          resource: point.resource,
          points: [],
          dataPoints: [],
          latest: point,
          latestValue: 0,
        };
        entry.seriesByKey.set(seriesKey, series);
        entry.series.push(series);
      }
      const value = chartValue(point);
      series.points.push({ timeMs: parseTimeMs(point.timeUnixNano), value });
      series.dataPoints.push(point);
      series.latest = point;
      series.latestValue = value;
    }
  }
  return [...entries.values()]
    .map(({ seriesByKey, serverSeriesCount, ...entry }) => ({
      ...entry,
      seriesCount: serverSeriesCount ?? seriesByKey.size,
    }))
    .sort(
      (a, b) =>
        compareText(a.name, b.name) || compareText(a.serviceName, b.serviceName) || compareText(a.scopeName, b.scopeName),
    );
}

// uPlot wants one shared x axis (seconds) and a y list per series with
// null where a series has no point at that time; NaN and infinite values,
// which it cannot scale, are gaps too.
export function alignSeries(series: { points: SeriesPoint[] }[]): [number[], ...(number | null)[][]] {
  const times = new Set<number>();
  for (const s of series) for (const p of s.points) if (Number.isFinite(p.timeMs)) times.add(p.timeMs);
  const xs = [...times].sort((a, b) => a - b);
  const position = new Map(xs.map((t, i) => [t, i]));
  const ys = series.map((s) => {
    const column: (number | null)[] = new Array(xs.length).fill(null);
    for (const p of s.points) {
      const i = position.get(p.timeMs);
      if (i !== undefined) column[i] = Number.isFinite(p.value) ? p.value : null;
    }
    return column;
  });
  return [xs.map((t) => t / 1000), ...ys];
}

export function seriesLabel(series: MetricSeries): string {
  const text = stringifyAttributes(series.attributes);
  return text === '' ? series.name : text;
}
