import { describe, expect, it } from 'vitest';
import type { Span } from '../../telemetry/types';
import { buildWaterfall, visibleRows, waterfallTicks } from './waterfallModel';
import { testSpan } from './waterfallModelTestSpans';

const span = testSpan;

const order = (spans: Span[]) => buildWaterfall(spans).rows.map((row) => `${row.span.spanId}@${row.depth}`);

describe('buildWaterfall', () => {
  it('flattens depth first with children after their parent in arrival order', () => {
    // Children arrive before their parent and out of time order.
    const spans = [span('b', 'a', 10, 5), span('c', 'a', 2, 5), span('b1', 'b', 11, 1), span('a', undefined, 0, 20)];
    expect(order(spans)).toEqual(['a@0', 'b@1', 'b1@2', 'c@1']);
  });

  it('draws a span whose parent is missing as a root at depth 0', () => {
    expect(order([span('x', 'gone', 0, 1), span('y', 'x', 0, 1), span('z', undefined, 0, 1)])).toEqual([
      'x@0',
      'y@1',
      'z@0',
    ]);
  });

  it('keeps spans caught in a parent cycle and a self-parent', () => {
    const rows = order([span('p', 'q', 0, 1), span('q', 'p', 0, 1), span('s', 's', 0, 1)]);
    expect(rows.sort()).toEqual(['p@0', 'q@1', 's@0'].sort());
  });

  it('places bars relative to the whole trace', () => {
    const model = buildWaterfall([span('a', undefined, 0, 40), span('b', 'a', 10, 20), span('c', 'a', 30, 30)]);
    expect(model.traceDurationMs).toBe(60);
    const b = model.rows.find((row) => row.span.spanId === 'b')!;
    expect(b.leftPercent).toBeCloseTo(16.667, 2);
    expect(b.widthPercent).toBeCloseTo(33.333, 2);
  });

  it('keeps sub-millisecond offsets from nanosecond times', () => {
    const a = span('a', undefined, 0, 0.004, {
      startTimeUnixNano: '2024-01-01T00:00:00.000001Z',
      endTimeUnixNano: '2024-01-01T00:00:00.000005Z',
    });
    const b = span('b', 'a', 0, 0.002, {
      startTimeUnixNano: '2024-01-01T00:00:00.000003Z',
      endTimeUnixNano: '2024-01-01T00:00:00.000005Z',
    });
    const row = buildWaterfall([a, b]).rows[1];
    expect(row.leftPercent).toBeCloseTo(50, 3);
  });

  it('gives each service one colour and counts errors', () => {
    const model = buildWaterfall([
      span('a', undefined, 0, 10, { resource: { serviceName: 'web' } }),
      span('b', 'a', 1, 5, { resource: { serviceName: 'db' }, status: { code: 'ERROR' } }),
      span('c', 'a', 2, 5, { resource: { serviceName: 'web' } }),
      span('d', 'a', 3, 5, { resource: {} }),
    ]);
    const colour = (id: string) => model.rows.find((row) => row.span.spanId === id)!.colorIndex;
    expect(colour('a')).toBe(colour('c'));
    expect(colour('a')).not.toBe(colour('b'));
    expect(model.services.map((s) => s.name)).toEqual(['web', 'db', 'unknown']);
    expect(model.errorCount).toBe(1);
  });
});

describe('buildWaterfall with a row limit', () => {
  it('makes the first rows of the whole order, with whole-trace counts, times and colours', () => {
    const failed = { status: { code: 'ERROR' } };
    const spans = [
      span('a', undefined, 0, 100),
      span('b', 'a', 10, 50, { resource: { serviceName: 'db' } }),
      span('b1', 'b', 20, 5),
      span('b2', 'b', 30, 5, failed),
      span('c', 'a', 60, 10, failed),
      span('c1', 'c', 61, 1),
      span('z', undefined, 90, 20),
    ];
    const whole = buildWaterfall(spans);
    for (const limit of [1, 3, 5]) {
      const head = buildWaterfall(spans, limit);
      expect(head.partial).toBe(true);
      const shown = (rows: typeof whole.rows) =>
        rows.map((row) => [row.span.spanId, row.depth, row.childCount, row.colorIndex, row.leftPercent, row.widthPercent]);
      expect(shown(head.rows)).toEqual(shown(whole.rows.slice(0, limit)));
      expect([head.spanCount, head.errorCount, head.traceStartMs, head.traceDurationMs, head.services]).toEqual([
        whole.spanCount,
        whole.errorCount,
        whole.traceStartMs,
        whole.traceDurationMs,
        whole.services,
      ]);
    }
    expect(whole.partial).toBe(false);
    expect(buildWaterfall(spans, spans.length)).toEqual(whole);
  });
});

describe('visibleRows', () => {
  const failed = { status: { code: 'ERROR' } };
  const model = buildWaterfall([
    span('a', undefined, 0, 10),
    span('b', 'a', 1, 5, failed),
    span('b1', 'b', 1, 1, failed),
    span('b2', 'b', 2, 1),
    span('c', 'a', 3, 1, failed),
  ]);
  const index = (id: string) => model.rows.find((row) => row.span.spanId === id)!.index;

  it('counts children, descendants and the error spans among them', () => {
    const counts = (id: string) => {
      const row = model.rows.find((candidate) => candidate.span.spanId === id)!;
      return [row.childCount, row.descendantCount, row.descendantErrorCount];
    };
    expect(counts('a')).toEqual([2, 4, 3]);
    // b's own error is not below it.
    expect(counts('b')).toEqual([2, 2, 1]);
    expect(counts('c')).toEqual([0, 0, 0]);
  });

  it('hides a collapsed subtree and keeps its siblings', () => {
    expect(visibleRows(model.rows, new Set([index('b')])).map((row) => row.span.spanId)).toEqual(['a', 'b', 'c']);
    expect(visibleRows(model.rows, new Set([index('a'), index('b')])).map((row) => row.span.spanId)).toEqual(['a']);
  });
});

describe('waterfallTicks', () => {
  it.each([
    [400, ['0 ms', '30 ms', '60 ms', '90 ms', '120 ms']],
    [160, ['0 ms', '60 ms', '120 ms']],
    [80, ['0 ms', '120 ms']],
    [40, ['120 ms']],
  ])('fits labels that do not touch into %s px', (width, labels) => {
    const ticks = waterfallTicks(120, width);
    expect(ticks.map((tick) => tick.label)).toEqual(labels);
    expect(ticks.at(-1)!.fraction).toBe(1);
  });
});
