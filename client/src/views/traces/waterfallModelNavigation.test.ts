import { describe, expect, it } from 'vitest';
import type { Span } from '../../telemetry/types';
import { buildWaterfall, type WaterfallModel } from './waterfallModel';
import { criticalPath } from './waterfallModelCriticalPath';
import { ancestorsOf, errorSpans, searchSpans, spanPeers, stepTo } from './waterfallModelNavigation';
import { spanEventMarks } from './waterfallModelEvents';
import { testSpan } from './waterfallModelTestSpans';

// Spans given by their start and end.
const span = (id: string, parent: string | undefined, startMs: number, endMs: number, extra: Partial<Span> = {}) =>
  testSpan(id, parent, startMs, endMs - startMs, extra);

// Span ids of a set of span indices, in arrival order.
const ids = (model: WaterfallModel, indices: Iterable<number>) =>
  [...indices].sort((a, b) => a - b).map((i) => model.rows.find((r) => r.index === i)!.span.spanId);

describe('criticalPath', () => {
  it('follows what the end waited on and skips work done in parallel', () => {
    const model = buildWaterfall([
      span('a', undefined, 0, 100),
      span('b', 'a', 0, 30), // overlaps c's start: was waited on until c began
      span('c', 'a', 20, 60),
      span('f', 'a', 25, 35), // entirely inside c: parallel
      span('g', 'c', 40, 58), // c waited on it
      span('h', 'c', 22, 30), // and, before g, on this
      span('e', 'a', 65, 68),
      span('d', 'a', 70, 90),
    ]);
    expect(ids(model, criticalPath(model))).toEqual(['a', 'b', 'c', 'g', 'h', 'e', 'd']);
  });

  it('starts from the root that ends last, and is empty for no spans', () => {
    const model = buildWaterfall([span('early', undefined, 0, 10), span('late', undefined, 5, 50), span('x', 'late', 6, 9)]);
    expect(ids(model, criticalPath(model))).toEqual(['late', 'x']);
    expect(criticalPath(buildWaterfall([])).size).toBe(0);
  });

  it('walks a chain of thousands of nested spans', () => {
    const chain = Array.from({ length: 5000 }, (_, i) => span(`s${i}`, i === 0 ? undefined : `s${i - 1}`, i, 10_000 - i));
    expect(criticalPath(buildWaterfall(chain)).size).toBe(5000);
  });
});

describe('searchSpans', () => {
  const model = buildWaterfall([
    span('root', undefined, 0, 10, { name: 'GET /cart' }),
    span('db', 'root', 1, 2, { name: 'SELECT', attributes: { 'db.statement': 'select * from Carts', 'db.rows': 3 } }),
    span('pay', 'root', 3, 4, { name: 'charge', resource: { serviceName: 'payment' }, status: { code: 'ERROR', message: 'card declined' } }),
    span('ev', 'root', 5, 6, { name: 'retry', events: [{ name: 'exception', timeUnixNano: '2024-01-01T00:00:00.005Z' }] }),
  ]);
  it.each([
    ['name, any case', 'get /CART', ['root']],
    ['attribute value', 'carts', ['db']],
    ['attribute key', 'db.rows', ['db']],
    ['non-text attribute value', '3', ['db']],
    ['service', 'payment', ['pay']],
    ['status message', 'declined', ['pay']],
    ['event name', 'exception', ['ev']],
    ['span id', 'pay', ['pay']],
    ['blank', '  ', []],
  ])('matches by %s', (_what, query, expected) => {
    expect(ids(model, searchSpans(model.rows, query))).toEqual(expected);
  });
});

describe('stepping through spans', () => {
  const model = buildWaterfall([
    span('a', undefined, 0, 10),
    span('b', 'a', 1, 2, { status: { code: 'ERROR' } }),
    span('c', 'b', 1, 2),
    span('d', 'a', 3, 4, { status: { code: 'ERROR' } }),
  ]);
  const index = (id: string) => model.rows.find((r) => r.span.spanId === id)!.index;
  const errors = errorSpans(model.rows);

  it.each([
    ['first from nothing', null, 1, 'b'],
    ['next in row order', 'b', 1, 'd'],
    ['wraps forward', 'd', 1, 'b'],
    ['from a non-error span', 'c', 1, 'd'],
    ['last from nothing going back', null, -1, 'd'],
    ['wraps backward', 'b', -1, 'd'],
    ['previous from a non-error span', 'c', -1, 'b'],
  ] as const)('%s', (_what, from, direction, expected) => {
    const next = stepTo(model.rows, errors, from === null ? null : index(from), direction);
    expect(next === null ? null : ids(model, [next])[0]).toBe(expected);
  });

  it('has nowhere to go without targets', () => {
    expect(stepTo(model.rows, [], null, 1)).toBeNull();
  });

  it('names the ancestors to expand, nearest first', () => {
    expect(ancestorsOf(model.rows, index('c')).map((i) => model.rows.find((r) => r.index === i)!.span.spanId)).toEqual(['b', 'a']);
    expect(ancestorsOf(model.rows, index('a'))).toEqual([]);
  });
});

describe('spanPeers', () => {
  it.each([
    ['peer.service first', { 'peer.service': 'billing', 'server.address': 'b.local' }, undefined, 'billing'],
    ['the called service', { 'server.address': 'cart.local' }, 'cart', 'cart'],
    ['server.address with port', { 'server.address': 'db.local', 'server.port': 5432 }, undefined, 'db.local:5432'],
    ['older net.peer.name', { 'net.peer.name': 'old.local' }, undefined, 'old.local'],
    ['the database system last', { 'db.system': 'redis' }, undefined, 'redis'],
    ['nothing to name', {}, undefined, undefined],
  ])('%s', (_what, attributes, childService, expected) => {
    const spans = [span('c', undefined, 0, 10, { kind: 'CLIENT', attributes })];
    if (childService) spans.push(span('s', 'c', 1, 9, { kind: 'SERVER', resource: { serviceName: childService } }));
    const model = buildWaterfall(spans);
    expect(spanPeers(model.rows).get(model.rows[0].index)).toBe(expected);
  });

  it('gives server and internal spans no peer', () => {
    const model = buildWaterfall([span('s', undefined, 0, 1, { kind: 'SERVER', attributes: { 'server.address': 'x' } })]);
    expect(spanPeers(model.rows).size).toBe(0);
  });
});

describe('spanEventMarks', () => {
  it('places events on the trace timeline and tells an exception by its message', () => {
    const at = (ms: number) => new Date(Date.UTC(2024, 0, 1) + ms).toISOString();
    const marks = spanEventMarks(
      span('s', undefined, 100, 200, {
        events: [
          { name: 'cache.miss', timeUnixNano: at(150) },
          {
            name: 'exception',
            timeUnixNano: at(190),
            attributes: { 'exception.type': 'TimeoutError', 'exception.message': 'upstream took 5 s' },
          },
          { name: 'exception', timeUnixNano: at(500) }, // after the trace: kept at the end
          { name: 'broken', timeUnixNano: 'not a time' },
        ],
      }),
      Date.UTC(2024, 0, 1),
      400,
    );
    expect(marks).toEqual([
      { leftPercent: 37.5, isException: false, text: 'cache.miss at +50 ms' },
      { leftPercent: 47.5, isException: true, text: 'exception at +90 ms — TimeoutError: upstream took 5 s' },
      { leftPercent: 100, isException: true, text: 'exception at +400 ms' },
    ]);
  });
});

describe('spanPeers over a deep trace', () => {
  it('names the called service from a direct child, not a grandchild', () => {
    const model = buildWaterfall([
      span('c', undefined, 0, 10, { kind: 'CLIENT' }),
      span('inner', 'c', 1, 9),
      span('far', 'inner', 2, 8, { resource: { serviceName: 'elsewhere' } }),
      span('direct', 'c', 3, 4, { resource: { serviceName: 'ledger' } }),
    ]);
    expect(spanPeers(model.rows).get(0)).toBe('ledger');
  });
});
