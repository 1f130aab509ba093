import { describe, expect, it } from 'vitest';
import { formatDurationMs, formatNumber, parseTimeMs } from './time';

describe('formatNumber', () => {
  it.each([
    [1234, 2, '1,234'],
    [0.123456, 2, '0.1235'],
    [3.14159, 2, '3.14'],
    [null, 2, ''],
    [undefined, 2, ''],
    // NaN and the infinities, as numbers or as the texts the server writes.
    [NaN, 2, 'NaN'],
    [-Infinity, 2, '-Infinity'],
    ['NaN', 4, 'NaN'],
    ['Infinity', 4, 'Infinity'],
    ['-Infinity', 4, '-Infinity'],
  ])('%s with %i digits', (value, digits, expected) => {
    expect(formatNumber(value, digits)).toBe(expected);
  });
});

describe('formatDurationMs', () => {
  it.each([
    [0, '0 ms'],
    [0.0042, '4.2 µs'],
    [0.5, '500 µs'],
    // Rounding reaches the next unit: the next unit speaks.
    [0.99996, '1 ms'],
    [9.996, '10 ms'],
    [999.94, '999.9 ms'],
    [999.97, '1 s'],
    [1500, '1.5 s'],
    [59_994, '59.99 s'],
    [59_999, '1m 0s'],
    [60_000, '1m 0s'],
    [119_400, '1m 59s'],
    [119_600, '2m 0s'],
    [3_599_700, '60m 0s'],
    [-999.97, '-1 s'],
    [-119_600, '-2m 0s'],
    [Number.NaN, '—'],
  ])('%s ms reads %s', (ms, text) => {
    expect(formatDurationMs(ms)).toBe(text);
  });
});

describe('parseTimeMs', () => {
  // Read in this order: neighbours share or change their whole second and
  // zone, so a value kept from the text before never leaks into the next.
  const base = Date.UTC(2026, 11, 16, 3, 4, 5);
  it.each([
    ['2026-12-16T03:04:05.000001Z', base + 0.001],
    ['2026-12-16T03:04:05.1Z', base + 100],
    ['2026-12-16T03:04:05.5Z', base + 500],
    ['2026-12-16T03:04:06.25Z', base + 1250],
    ['2026-12-16T03:04:05Z', base],
    ['2026-12-16T05:04:05.123456789+02:00', base + 123.456789],
    ['2026-12-16T03:04:05.123456789Z', base + 123.456789],
    ['2026-12-16t03:04:05z', base],
    ['', NaN],
    ['not a time', NaN],
    ['2026-12-16T03:04:05.Z', NaN],
    ['2026-12-16T03:04:0x.5Z', NaN],
  ])('%s', (text, expected) => {
    if (Number.isNaN(expected)) expect(parseTimeMs(text)).toBeNaN();
    else expect(parseTimeMs(text)).toBeCloseTo(expected, 6);
  });
});
