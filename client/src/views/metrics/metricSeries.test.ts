import { describe, expect, it } from 'vitest';
import type { MetricDataPoint, MetricGroup } from '../../telemetry/types';
import { alignSeries, buildMetricEntries, chartValue, metricListKey, metricSeriesKey, stringifyAttributes } from './metricSeries';

const point = (extra: Partial<MetricDataPoint>): MetricDataPoint => ({
  name: 'http.requests',
  type: 'sum',
  timeUnixNano: '2024-01-01T00:00:01Z',
  ...extra,
});

describe('chartValue', () => {
  it.each([
    ['histogram mean', point({ type: 'histogram', sum: 30, count: 3 }), 10],
    ['summary mean', point({ type: 'summary', sum: 9, count: 2, value: 1 }), 4.5],
    ['exponential histogram mean', point({ type: 'exponential_histogram', sum: 8, count: 4 }), 2],
    ['histogram without count', point({ type: 'histogram', sum: 30 }), 30],
    // 60 observations of 0 ms: the store leaves the zero sum out.
    ['histogram without sum', point({ type: 'histogram', count: 60 }), 0],
    ['summary without sum', point({ type: 'summary', count: 4, value: 3 }), 0],
    ['gauge value', point({ type: 'gauge', value: 0.25 }), 0.25],
    ['sum with a stray sum field', point({ type: 'sum', value: 7, sum: 99, count: 3 }), 7],
    ['nothing set', point({ type: 'gauge' }), 0],
    // Numbers JSON cannot hold arrive as text.
    ['gauge NaN', point({ type: 'gauge', value: 'NaN' }), NaN],
    ['gauge infinity', point({ type: 'gauge', value: 'Infinity' }), Infinity],
    ['histogram with an infinite sum', point({ type: 'histogram', sum: '-Infinity', count: 2 }), -Infinity],
  ])('%s', (_name, p, expected) => {
    expect(chartValue(p)).toBe(expected);
  });
});

describe('series keys', () => {
  it('writes attributes sorted, strings bare and other values as JSON', () => {
    expect(stringifyAttributes({ method: 'GET', code: 200, ok: true, tags: ['a'] })).toBe(
      'code=200,method=GET,ok=true,tags=["a"]',
    );
    expect(stringifyAttributes(null)).toBe('');
  });

  it('keys a series by metric, service, scope, resource and point attributes', () => {
    const p = point({ attributes: { code: 200 }, resource: { attributes: { 'host.name': 'h1' } } });
    expect(metricSeriesKey('m', 'svc', 'scope', p)).toBe('m|svc|scope|resource:host.name=h1|point:code=200');
  });

  it('lists an entry under unknown when the service is missing', () => {
    expect(metricListKey({ name: 'm', type: 'sum', dataPointCount: 1, scopeName: 'io' })).toBe('m|unknown|io');
  });
});

describe('buildMetricEntries', () => {
  const group = (extra: Partial<MetricGroup>): MetricGroup => ({
    name: 'http.requests',
    type: 'sum',
    serviceName: 'api',
    scopeName: 'io.http',
    dataPointCount: 3,
    ...extra,
  });

  it('splits attribute sets into series and counts them when the server did not', () => {
    const [entry] = buildMetricEntries([
      group({
        dataPoints: [
          point({ attributes: { code: 200 }, value: 1, timeUnixNano: '2024-01-01T00:00:01Z' }),
          point({ attributes: { code: 500 }, value: 2, timeUnixNano: '2024-01-01T00:00:01Z' }),
          point({ attributes: { code: 200 }, value: 3, timeUnixNano: '2024-01-01T00:00:02Z' }),
        ],
      }),
    ]);
    expect(entry.seriesCount).toBe(2);
    expect(entry.series.map((s) => s.points.map((p) => p.value))).toEqual([[1, 3], [2]]);
    expect(entry.series[0].latestValue).toBe(3);
  });

  it('sums the server series counts of groups that share a list key', () => {
    const entries = buildMetricEntries([
      group({ serviceName: '', seriesCount: 4, dataPoints: [point({ value: 1 })] }),
      group({ serviceName: 'unknown', seriesCount: 3, dataPoints: [point({ value: 1 })] }),
      group({ serviceName: 'web', seriesCount: 1 }),
    ]);
    expect(entries.map((e) => [e.key, e.seriesCount])).toEqual([
      ['http.requests|unknown|io.http', 7],
      ['http.requests|web|io.http', 1],
    ]);
  });

  it('sorts by name, keeping the services of one metric together', () => {
    // The server sends the most recently updated group first.
    const entries = buildMetricEntries([
      group({ name: 'http.requests', serviceName: 'web' }),
      group({ name: 'db.calls', serviceName: 'api' }),
      group({ name: 'http.requests', serviceName: 'api', scopeName: 'z' }),
      group({ name: 'http.requests', serviceName: 'api', scopeName: 'a' }),
    ]);
    expect(entries.map((e) => e.key)).toEqual([
      'db.calls|api|io.http',
      'http.requests|api|a',
      'http.requests|api|z',
      'http.requests|web|io.http',
    ]);
  });

  it('aligns series on one time axis with gaps', () => {
    const [entry] = buildMetricEntries([
      group({
        dataPoints: [
          point({ attributes: { a: '1' }, value: 1, timeUnixNano: '2024-01-01T00:00:01Z' }),
          point({ attributes: { a: '2' }, value: 2, timeUnixNano: '2024-01-01T00:00:02Z' }),
        ],
      }),
    ]);
    const [xs, first, second] = alignSeries(entry.series);
    expect(xs.map((x) => x - xs[0])).toEqual([0, 1]);
    expect(first).toEqual([1, null]);
    expect(second).toEqual([null, 2]);
  });

  it('leaves gaps where values are NaN or infinite, and keeps them for display', () => {
    const [entry] = buildMetricEntries([
      group({
        dataPoints: [
          point({ value: 'NaN', timeUnixNano: '2024-01-01T00:00:01Z' }),
          point({ value: 4, timeUnixNano: '2024-01-01T00:00:02Z' }),
          point({ value: '-Infinity', timeUnixNano: '2024-01-01T00:00:03Z' }),
        ],
      }),
    ]);
    const [, values] = alignSeries(entry.series);
    expect(values).toEqual([null, 4, null]);
    expect(entry.series[0].latestValue).toBe(-Infinity);
  });
});
