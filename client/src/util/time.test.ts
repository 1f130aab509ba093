import { describe, expect, it } from 'vitest';
import { formatDurationMs, formatNumber } from './time';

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
