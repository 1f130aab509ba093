import { describe, expect, it } from 'vitest';
import { formatCount } from './formatCount';

describe('formatCount', () => {
  it.each([0, -0, 7, 42, 999, 1000, 1001, 12_345, 999_999, 1_000_000, -1, -1234, -1_234_567, 2 ** 53 - 1, -(2 ** 53 - 1), 2 ** 53, 1.5, -0.25, 1e21, NaN, Infinity])(
    '%s reads as toLocaleString("en-US") writes it',
    (n) => {
      expect(formatCount(n)).toBe(n.toLocaleString('en-US'));
    },
  );
});
