import { describe, expect, it } from 'vitest';
import { emitHint, filterChips, gridColumns, gridPlacement } from './panelView';
import type { PreviewPanel } from './previewTypes';

describe('panel texts', () => {
  it.each([
    ['http://127.0.0.1:4318', 'Emit it to 127.0.0.1:4318 to preview this panel.'],
    ['http://[::1]:4318/', 'Emit it to [::1]:4318 to preview this panel.'],
    ['', "Emit it to this collector's OTLP endpoint to preview this panel."],
    [null, "Emit it to this collector's OTLP endpoint to preview this panel."],
  ])('hint for %s', (endpoint, hint) => {
    expect(emitHint(endpoint)).toBe(hint);
  });

  it('shows parsed, negated and ignored filters as chips', () => {
    const panel: PreviewPanel = {
      label: 'A',
      title: 'T',
      chartType: 'time_series',
      layout: { column: 0, row: 0, width: 6, height: 2 },
      matched: false,
      query: {
        metricName: 'm',
        filters: { 'service.name': ['cart', 'pay'] },
        negatedFilters: { env: ['dev'] },
        ignoredFilters: ['region'],
      },
    };
    expect(filterChips(panel)).toEqual([
      { kind: 'filter', text: 'service.name = cart, pay' },
      { kind: 'negated', text: 'env ≠ dev' },
      { kind: 'ignored', text: 'region (not applied)' },
    ]);
  });

  it('places panels on a grid as wide as the widest row', () => {
    expect(gridColumns([{ column: 0, row: 0, width: 6, height: 2 }])).toBe(12);
    expect(gridColumns([{ column: 8, row: 0, width: 8, height: 2 }])).toBe(16);
    expect(gridPlacement({ column: 6, row: 1, width: 6, height: 3 }, 12)).toEqual({
      gridColumn: '7 / span 6',
      gridRow: '2 / span 3',
    });
    expect(gridPlacement({ column: 10, row: 0, width: 0, height: 0 }, 12)).toEqual({
      gridColumn: '7 / span 6',
      gridRow: '1 / span 2',
    });
  });
});
