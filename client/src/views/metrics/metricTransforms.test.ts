import { describe, expect, it } from 'vitest';
import type { MetricDataPoint } from '../../telemetry/types';
import { bucketQuantile, counterRate, histogramPercentiles, withinRange } from './metricTransforms';
import { axisLabels, formatWithUnit, unitLabel } from './metricUnits';

const T0 = Date.UTC(2026, 0, 1, 12, 0, 0);
const at = (seconds: number) => new Date(T0 + seconds * 1000).toISOString();

function sum(seconds: number, value: number, extra: Partial<MetricDataPoint> = {}): MetricDataPoint {
  return { name: 'requests', type: 'sum', isMonotonic: true, temporality: 'CUMULATIVE', timeUnixNano: at(seconds), value, ...extra };
}

describe('counterRate', () => {
  it.each([
    ['steady cumulative growth', [sum(0, 100), sum(10, 150), sum(20, 250)], [5, 10]],
    // The process restarted between 10 s and 20 s and counted 30 since.
    ['a restart counts from zero', [sum(0, 100), sum(10, 150), sum(20, 30)], [5, 3]],
    ['points at the same instant give no rate', [sum(0, 1), sum(0, 5), sum(4, 9)], [1]],
    ['delta points use their own window', [sum(10, 20, { temporality: 'DELTA', startTimeUnixNano: at(5) })], [4]],
    ['a delta point without a window is skipped', [sum(10, 20, { temporality: 'DELTA' })], []],
    ['string values from the JSON', [sum(0, 0), sum(2, '8' as unknown as number)], [4]],
  ])('%s', (_name, points, expected) => {
    expect(counterRate(points).map((p) => p.value)).toEqual(expected);
  });
});

describe('bucketQuantile', () => {
  const bounds = [10, 20, 50];
  it.each([
    // 10 observations all within (10, 20]: linear inside that bucket.
    ['median inside one bucket', 0.5, [0, 10, 0, 0], {}, 15],
    ['p95 inside one bucket', 0.95, [0, 10, 0, 0], {}, 19.5],
    // 100 observations: 50 ≤ 10, 45 in (10,20], 5 in (20,50].
    ['p50 at the first bucket edge', 0.5, [50, 45, 5, 0], {}, 10],
    ['p95 at the second bucket edge', 0.95, [50, 45, 5, 0], {}, 20],
    ['p99 inside the third bucket', 0.99, [50, 45, 5, 0], {}, 44],
    ['the first bucket starts at the observed min', 0.5, [10, 0, 0, 0], { min: 4 }, 7],
    ['the estimate never passes the observed max', 0.99, [0, 0, 10, 0], { max: 30 }, 30],
    ['the open bucket reports the observed max', 0.99, [0, 0, 0, 10], { max: 80 }, 80],
    ['the open bucket without max reports its lower bound', 0.99, [0, 0, 0, 10], {}, 50],
    ['no observations', 0.5, [0, 0, 0, 0], {}, null],
  ])('%s', (_name, q, counts, observed, expected) => {
    expect(bucketQuantile(q, counts, bounds, observed)).toBe(expected);
  });
});

describe('histogramPercentiles', () => {
  const histogram = (seconds: number, counts: number[], temporality = 'CUMULATIVE'): MetricDataPoint => ({
    name: 'latency',
    type: 'histogram',
    temporality,
    timeUnixNano: at(seconds),
    explicitBounds: [10, 20],
    bucketCounts: counts,
    count: counts.reduce((a, b) => a + b, 0),
    min: 1,
    max: 19,
  });

  it('charts what arrived between cumulative points, skipping idle intervals', () => {
    const lines = histogramPercentiles([
      histogram(0, [10, 0, 0]),
      histogram(10, [10, 10, 0]), // ten new, all in (10, 20]
      histogram(20, [10, 10, 0]), // nothing new
    ]);
    expect(lines.map((l) => l.timeMs)).toEqual([T0, T0 + 10_000]);
    expect(lines[0].values[0]).toBe(5.5); // min 1 .. 10, halfway
    expect(lines[1].values).toEqual([15, 19.5, 19.9]);
  });

  it('takes a histogram that went back as restarted, and delta points as they are', () => {
    const restarted = histogramPercentiles([histogram(0, [0, 10, 0]), histogram(10, [10, 0, 0])]);
    expect(restarted[1].values[0]).toBe(5.5);
    const delta = histogramPercentiles([histogram(0, [0, 10, 0], 'DELTA'), histogram(10, [0, 10, 0], 'DELTA')]);
    expect(delta.map((l) => l.values[0])).toEqual([15, 15]);
  });
});

describe('withinRange', () => {
  it('keeps the points of the range ending at the newest', () => {
    const times = [0, 30_000, 61_000, 90_000];
    expect(withinRange(times, (t) => t, 60_000, 90_000)).toEqual([30_000, 61_000, 90_000]);
    expect(withinRange(times, (t) => t, Infinity, 90_000)).toEqual(times);
  });
});

describe('formatWithUnit', () => {
  it.each([
    [1536, 'By', {}, '1.5 KiB'],
    [3 * 1024 ** 3, 'By', {}, '3 GiB'],
    [512, 'By', { perSecond: true }, '512 B/s'],
    [0.25, 's', {}, '250 ms'],
    [0.0000042, 's', {}, '4.2 µs'],
    [90, 's', {}, '1.5 min'],
    [1500, 'ms', {}, '1.5 s'],
    [12, 'ms', {}, '12 ms'],
    [1204, '{request}', {}, '1,204 requests'],
    [25_300, '{request}', {}, '25.3k requests'],
    [2.5, '{request}', { perSecond: true }, '2.5 requests/s'],
    [0.42, '1', {}, '0.42'],
    [42, '%', {}, '42 %'],
    [7, '', {}, '7'],
    [3.14159, 'Cel', { digits: 3 }, '3.14 Cel'],
    [NaN, 's', {}, 'NaN'],
    [0, 'ms', {}, '0'],
  ] as const)('%s %s %o', (value, unit, options, expected) => {
    expect(formatWithUnit(value, unit, options)).toBe(expected);
  });

  it('names annotation units in the plural', () => {
    expect(unitLabel('{request}')).toBe('requests');
    expect(unitLabel('{}')).toBe('');
    expect(unitLabel('By')).toBe('By');
  });
});

describe('axisLabels', () => {
  it('adds digits until neighbouring ticks differ', () => {
    const format = (value: number, digits: number) => formatWithUnit(value, 'ms', { digits });
    expect(axisLabels([102, 102.2, 102.4], format)).toEqual(['102 ms', '102.2 ms', '102.4 ms']);
    expect(axisLabels([0, 500, 1000], format)).toEqual(['0', '500 ms', '1 s']);
  });
});
