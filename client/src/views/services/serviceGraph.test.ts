import { describe, expect, it } from 'vitest';
import { layoutServiceGraph, type ServiceGraphEdge } from './serviceGraph';

const edge = (caller: string, callee: string, extra: Partial<ServiceGraphEdge> = {}): ServiceGraphEdge => ({
  caller,
  callee,
  callCount: 1,
  errorCount: 0,
  p95DurationMs: 1,
  ...extra,
});

const placed = (edges: ServiceGraphEdge[]) =>
  layoutServiceGraph({ edges }).nodes.map((n) => `${n.name}@${n.column},${n.row}${n.uninstrumented ? ' peer' : ''}`);

describe('layoutServiceGraph', () => {
  it.each([
    ['a chain', [edge('web', 'cart'), edge('cart', 'pay')], ['cart@1,0', 'pay@2,0', 'web@0,0']],
    // db is called from column 0 and from column 1: it goes right of both.
    [
      'the furthest caller decides',
      [edge('web', 'cart'), edge('cart', 'db', { uninstrumented: true }), edge('web', 'db', { uninstrumented: true })],
      ['cart@1,0', 'db@2,0 peer', 'web@0,0'],
    ],
    ['siblings share a column in name order', [edge('web', 'b'), edge('web', 'a')], ['a@1,0', 'b@1,1', 'web@0,0']],
    // A cycle: each is placed once, and the layout ends.
    ['a cycle', [edge('a', 'b'), edge('b', 'a')], ['a@1,0', 'b@0,0']],
    ['a service calling itself', [edge('a', 'a')], ['a@0,0']],
    ['no edges', [], []],
  ])('%s', (_what, edges, expected) => {
    expect(placed(edges)).toEqual(expected);
  });

  it('counts the columns and the tallest column', () => {
    const layout = layoutServiceGraph({ edges: [edge('web', 'a'), edge('web', 'b'), edge('web', 'c')] });
    expect([layout.columns, layout.rows]).toEqual([2, 3]);
  });
});
