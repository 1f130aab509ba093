import { describe, expect, it } from 'vitest';
import { buildQueryString, buildSuggestionQueryString } from './queryString';
import { traceQuery } from '../views/traces/traceFilters';
import { logQuery } from '../views/logs/logFilters';
import { metricQuery } from '../views/metrics/metricFilters';
import type { FilterClause } from '../filters/types';

const decoded = (text: string) => decodeURIComponent(text.replace(/\+/g, ' '));

describe('buildQueryString', () => {
  it('writes every part in grammar order and skips empty values', () => {
    const text = buildQueryString({
      query: 'checkout api',
      limit: 50,
      filters: { serviceName: 'cart', status: '' },
      excludes: { rootSpanName: 'GET /health' },
      ranges: { durationMs: { gte: 10, lt: 250.5 } },
      time: { from: '2024-05-01T10:00:00.000Z', before: '2024-05-02T00:00:00.000Z' },
    });
    expect(decoded(text)).toBe(
      '?query=checkout api&limit=50&filter[serviceName][eq]=cart&filter[rootSpanName][neq]=GET /health' +
        '&range[durationMs][gte]=10&range[durationMs][lt]=250.5' +
        '&time[before]=2024-05-02T00:00:00.000Z&time[from]=2024-05-01T10:00:00.000Z',
    );
  });

  it('is empty for an empty query and keeps a limit of 0', () => {
    expect(buildQueryString({})).toBe('');
    expect(buildQueryString({ query: '' })).toBe('');
    expect(buildQueryString({ limit: 0 })).toBe('?limit=0');
  });

  it('escapes values so they survive the round trip', () => {
    const params = new URLSearchParams(buildQueryString({ filters: { serviceName: 'a&b=c#d' } }).slice(1));
    expect(params.get('filter[serviceName][eq]')).toBe('a&b=c#d');
  });

  it('asks for suggestions with field, limit 20 and a prefix only when not blank', () => {
    const q = { filters: { status: 'error' }, limit: 100 };
    expect(decoded(buildSuggestionQueryString(q, 'serviceName', 'ch'))).toBe(
      '?filter[status][eq]=error&field=serviceName&limit=20&prefix=ch',
    );
    expect(decoded(buildSuggestionQueryString(q, 'serviceName', '  '))).toBe(
      '?filter[status][eq]=error&field=serviceName&limit=20',
    );
  });
});

describe('clauses to query parameters', () => {
  const params = (q: object) => Object.fromEntries(new URLSearchParams(buildQueryString(q).slice(1)));
  const cases: [string, FilterClause, Record<string, string>][] = [
    ['service', { key: 'serviceName', op: 'eq', value: 'cart' }, { 'filter[serviceName][eq]': 'cart' }],
    ['not status', { key: 'status', op: 'neq', value: 'ok' }, { 'filter[status][neq]': 'ok' }],
    ['min duration', { key: 'minDurationMs', op: 'eq', value: '12.5' }, { 'range[durationMs][gte]': '12.5' }],
    ['below min duration', { key: 'minDurationMs', op: 'neq', value: '5' }, { 'range[durationMs][lt]': '5' }],
    ['max duration', { key: 'maxDurationMs', op: 'eq', value: '80' }, { 'range[durationMs][lte]': '80' }],
    ['above max duration', { key: 'maxDurationMs', op: 'neq', value: '80' }, { 'range[durationMs][gt]': '80' }],
    ['min spans', { key: 'minSpanCount', op: 'eq', value: '3' }, { 'range[spanCount][gte]': '3' }],
    ['above max spans', { key: 'maxSpanCount', op: 'neq', value: '9' }, { 'range[spanCount][gt]': '9' }],
    ['time from', { key: 'timeFrom', op: 'eq', value: 'T1' }, { 'time[from]': 'T1' }],
    ['not time from', { key: 'timeFrom', op: 'neq', value: 'T1' }, { 'time[before]': 'T1' }],
    ['time to', { key: 'timeTo', op: 'eq', value: 'T2' }, { 'time[to]': 'T2' }],
    ['not time to', { key: 'timeTo', op: 'neq', value: 'T2' }, { 'time[after]': 'T2' }],
    ['unknown key', { key: 'colour', op: 'eq', value: 'red' }, {}],
  ];
  it.each(cases)('traces: %s', (_name, clause, expected) => {
    expect(params(traceQuery([clause]))).toEqual(expected);
  });

  it('combines both duration bounds into one range', () => {
    expect(
      params(
        traceQuery([
          { key: 'minDurationMs', op: 'eq', value: '10' },
          { key: 'maxDurationMs', op: 'eq', value: '20' },
        ]),
      ),
    ).toEqual({ 'range[durationMs][gte]': '10', 'range[durationMs][lte]': '20' });
  });

  it('maps log and metric fields to plain filters', () => {
    expect(
      params(
        logQuery([
          { key: 'bodyContains', op: 'neq', value: 'health' },
          { key: 'severityDisplay', op: 'eq', value: 'WARN' },
          { key: 'timeTo', op: 'eq', value: 'T' },
        ]),
      ),
    ).toEqual({ 'filter[bodyContains][neq]': 'health', 'filter[severityDisplay][eq]': 'WARN', 'time[to]': 'T' });
    expect(params(metricQuery([{ key: 'scopeName', op: 'eq', value: 'io.http' }]))).toEqual({
      'filter[scopeName][eq]': 'io.http',
    });
  });
});
