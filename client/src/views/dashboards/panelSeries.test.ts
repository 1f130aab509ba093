import { describe, expect, it } from 'vitest';
import type { MetricDataPoint, MetricGroup } from '../../telemetry/types';
import { interpolatePercentile, panelSeries, stridePoints } from './panelSeries';

const NOW = Date.parse('2025-01-01T00:10:00Z');
const at = (secondsAgo: number) => new Date(NOW - secondsAgo * 1000).toISOString();

function group(type: string, points: Partial<MetricDataPoint>[], extra: Partial<MetricGroup> = {}): MetricGroup {
  return {
    name: 'm',
    type,
    serviceName: 'svc',
    dataPointCount: points.length,
    dataPoints: points.map((p) => ({ name: 'm', type, timeUnixNano: at(1), ...p })),
    ...extra,
  };
}

const values = (groups: MetricGroup[], chartType = 'time_series', query = {}, windowMs: number | null = null) =>
  panelSeries(groups, query, chartType, windowMs, NOW).series.map((s) => s.points.map((p) => p.value));

describe('percentile interpolation', () => {
  it.each([
    ['middle of a bucket', [0, 10, 0], [10, 20], 0.5, 15],
    ['first bucket starts at 0', [10, 0, 0], [10, 20], 0.5, 5],
    ['negative differences count as 0', [-5, 4, 0], [10, 20], 1, 20],
    ['no observations', [0, 0, 0], [10, 20], 0.99, 0],
    // Only the overflow bucket moved: it is taken to end at twice the last bound.
    ['overflow bucket, p99', [0, 0, 4], [100, 250], 0.99, 250 + 0.99 * 250],
    ['overflow bucket, p100', [0, 0, 4], [100, 250], 1, 500],
    ['no bounds at all', [3], [], 0.5, 0],
  ])('%s', (_name, counts, bounds, fraction, expected) => {
    expect(interpolatePercentile(counts, bounds, fraction)).toBeCloseTo(expected, 9);
  });
});

describe('panel series', () => {
  it('turns cumulative monotonic sums into rates, clamping resets to 0', () => {
    const counter = group('sum', [
      { timeUnixNano: at(30), value: 10, isMonotonic: true, temporality: 'cumulative' },
      { timeUnixNano: at(20), value: 30, isMonotonic: true, temporality: 'cumulative' },
      { timeUnixNano: at(20), value: 31, isMonotonic: true, temporality: 'cumulative' }, // no time passed
      { timeUnixNano: at(10), value: 5, isMonotonic: true, temporality: 'cumulative' }, // reset
    ]);
    expect(values([counter])).toEqual([[2, 0]]);
    const delta = group('sum', [
      { timeUnixNano: at(20), value: 4, isMonotonic: true, temporality: 'delta' },
      { timeUnixNano: at(10), value: 6, isMonotonic: true, temporality: 'delta' },
    ]);
    expect(values([delta])).toEqual([[4, 6]]);
  });

  it('shows a single counter point only in latest-value charts', () => {
    const counter = group('sum', [{ value: 42, isMonotonic: true, temporality: 'cumulative' }]);
    expect(values([counter], 'time_series')).toEqual([]);
    expect(values([counter], 'single_value')).toEqual([[42]]);
    const histogram = group('histogram', [{ count: 4, sum: 10 }]);
    expect(values([histogram], 'list')).toEqual([[2.5]]);
  });

  it('draws histogram deltas as the requested percentile or the mean', () => {
    const h = group('histogram', [
      { timeUnixNano: at(20), count: 10, sum: 100, bucketCounts: [5, 5, 0], explicitBounds: [10, 20] },
      { timeUnixNano: at(10), count: 14, sum: 180, bucketCounts: [5, 5, 4], explicitBounds: [10, 20] },
      { timeUnixNano: at(5), count: 14, sum: 180, bucketCounts: [5, 5, 4], explicitBounds: [10, 20] }, // nothing new
    ]);
    expect(values([h])).toEqual([[20]]);
    const [p99] = values([h], 'time_series', { aggregation: 'percentile', percentile: 99 });
    expect(p99).toHaveLength(1);
    expect(p99[0]).toBeCloseTo(20 + 0.99 * 20, 9);
  });

  it('reads summaries by nearest quantile or mean, exponential histograms by delta mean', () => {
    const s = group('summary', [
      { count: 4, sum: 8, quantiles: [{ quantile: 0.5, value: 1 }, { quantile: 0.9, value: 3 }, { quantile: 0.99, value: 7 }] },
      { count: 0, value: 5 },
    ]);
    expect(values([s], 'time_series', { aggregation: 'percentile', percentile: 95 })).toEqual([[7]]);
    expect(values([s])).toEqual([[2, 5]]);
    const e = group('exponential_histogram', [
      { timeUnixNano: at(20), count: 2, sum: 4 },
      { timeUnixNano: at(10), count: 6, sum: 24 },
    ]);
    expect(values([e])).toEqual([[5]]);
    expect(values([e], 'time_series', { aggregation: 'percentile', percentile: 50 })).toEqual([]);
  });

  it('splits series by resource and point attributes and drops points outside the window', () => {
    const g = group('gauge', [
      { timeUnixNano: at(120), value: 1, attributes: { host: 'a' } },
      { timeUnixNano: at(30), value: 3, attributes: { host: 'b' } },
      { timeUnixNano: at(50), value: 2, attributes: { host: 'a' } },
      { timeUnixNano: at(40), value: 4, attributes: { host: 'a' }, resource: { attributes: { region: 'eu' } } },
      { timeUnixNano: at(90), value: 9, attributes: { host: 'c' } },
    ]);
    const data = panelSeries([g], {}, 'time_series', 60_000, NOW);
    expect(data.series.map((s) => [s.label, s.points.map((p) => p.value)])).toEqual([
      ['host=a', [4]],
      ['host=a', [2]],
      ['host=b', [3]],
    ]);
    expect(values([g], 'time_series', {}, null)).toEqual([[4], [1, 2], [3], [9]]);
  });

  it('draws at most 20 series of at most 400 points, keeping the newest point', () => {
    const many = group(
      'gauge',
      Array.from({ length: 25 }, (_, i) => ({ value: i, attributes: { n: String(i).padStart(2, '0') } })),
    );
    const capped = panelSeries([many], {}, 'time_series', null, NOW);
    expect(capped.series).toHaveLength(20);
    expect(capped.truncated).toBe(true);

    const long = group(
      'gauge',
      Array.from({ length: 1000 }, (_, i) => ({ timeUnixNano: at(1000 - i), value: i })),
    );
    const drawn = panelSeries([long], {}, 'time_series', null, NOW);
    expect(drawn.truncated).toBe(true);
    const points = drawn.series[0].points;
    expect(points).toHaveLength(400);
    expect(points[points.length - 1].value).toBe(999);
    expect(points.every((p, i) => i === 0 || p.timeMs > points[i - 1].timeMs)).toBe(true);
    expect(panelSeries([group('gauge', [{ value: 1 }])], {}, 'time_series', null, NOW).truncated).toBe(false);
  });

  it('strides evenly', () => {
    expect(stridePoints([1, 2, 3, 4, 5, 6, 7, 8, 9, 10], 4)).toEqual([3, 5, 8, 10]);
    expect(stridePoints([1, 2, 3], 4)).toEqual([1, 2, 3]);
  });
});
