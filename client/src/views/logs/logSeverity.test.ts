import { describe, expect, it } from 'vitest';
import type { LogRecord } from '../../telemetry/types';
import { displaySeverity, logIdentity, severityBucket, severityNumberLabel } from './logSeverity';

const record = (severityText: string | undefined, severityNumber: number | undefined): LogRecord => ({
  timeUnixNano: '2024-01-01T00:00:00Z',
  body: 'b',
  severityText,
  severityNumber,
});

describe('severity colour bucket', () => {
  it.each([
    ['WARNING', 17, 'warn'],
    ['fatal error', undefined, 'error'],
    ['critical', undefined, 'error'],
    ['Emergency', undefined, 'error'],
    ['notice', undefined, 'info'],
    ['informational', undefined, 'info'],
    ['finest', undefined, 'debug'],
    ['TRACE', 21, 'debug'],
    ['ERROR2', undefined, 'error'],
    ['errors', 9, 'info'], // no whole word: the number decides
    ['  ', 13, 'warn'],
    [undefined, 1, 'debug'],
    [undefined, 8, 'debug'],
    [undefined, 9, 'info'],
    [undefined, 16, 'warn'],
    [undefined, 17, 'error'],
    [undefined, 24, 'error'],
    [undefined, 0, 'default'],
    [undefined, undefined, 'default'],
    ['whatever', undefined, 'default'],
  ])('%s / %s gives %s', (text, number, bucket) => {
    expect(severityBucket(record(text, number))).toBe(bucket);
  });
});

describe('display severity', () => {
  it.each([
    [' warning ', 13, 'warning'],
    ['', 13, 'WARN'],
    [undefined, 14, 'WARN2'],
    [undefined, 24, 'FATAL4'],
    [undefined, 0, ''],
    [undefined, 25, ''],
  ])('%s / %s shows %s', (text, number, shown) => {
    expect(displaySeverity(record(text, number))).toBe(shown);
  });

  it('labels 1 to 24 and nothing else', () => {
    expect(severityNumberLabel(1)).toBe('TRACE');
    expect(severityNumberLabel(12)).toBe('INFO4');
    expect(severityNumberLabel(-1)).toBe('');
  });
});

describe('log identity', () => {
  it('uses the id, else the record fields', () => {
    expect(logIdentity({ ...record('INFO', 9), id: 'log-7' })).toBe('log-7');
    expect(logIdentity({ ...record('INFO', 9), resource: { serviceName: 'cart' } })).toBe(
      '2024-01-01T00:00:00Z|cart|INFO|9|b',
    );
  });
});
