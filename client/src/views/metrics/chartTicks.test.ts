import { describe, expect, it } from 'vitest';
import { tickLabelFits, timeTickLabel, timeTickSpacePx, timeTickWidthPx } from './chartTicks';

describe('chart time ticks', () => {
  const at = new Date(2024, 2, 5, 14, 3, 7, 412).getTime() / 1000;

  it.each([
    [2 * 86_400, '03-05 14:03'],
    [3600, '14:03'],
    [60, '14:03:07'],
    [5, '07.412s'],
  ])('labels a chart spanning %s s like %s, and spaces ticks wider than that label', (span, label) => {
    expect(timeTickLabel(at, span)).toBe(label);
    expect(timeTickWidthPx(span)).toBeGreaterThanOrEqual(label.length * 6.5);
    expect(timeTickSpacePx(span)).toBeGreaterThan(timeTickWidthPx(span));
  });

  it.each([
    // [tick position, fits]: a 56 px label on an 800 px plot with 60 px left and 10 px right of room
    [0, true],
    [-50, false],
    [770, true],
    [790, false],
    [800, false],
  ])('keeps a label at %s px only when it fits the canvas', (position, fits) => {
    expect(tickLabelFits(position, 56, 800, 60, 10)).toBe(fits);
  });
});
