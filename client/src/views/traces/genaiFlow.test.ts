import { describe, expect, it } from 'vitest';
import type { GenAIFlowEdge, GenAIFlowNode, Span } from '../../telemetry/types';
import { flowNodeDescription, genAIFilterSpanIds, genAIFilterTotals, nodeCounters, summaryChipText } from './genaiFilters';
import { evaluationFailed, spanEvaluations } from './genaiEvaluations';
import { flowLevels, flowOrientation, flowViewKey, layoutFlow, NODE_HEIGHT, NODE_WIDTH } from './genaiFlowLayout';

function node(id: string, extra: Partial<GenAIFlowNode> = {}): GenAIFlowNode {
  const usage = { input: 0, output: 0, total: 0 };
  return {
    nodeId: id,
    traceId: 't',
    spanId: id,
    name: id,
    kind: 'llm',
    modelNames: [],
    tokenUsage: usage,
    depth: 0,
    durationMs: 1,
    statusCode: 'OK',
    grouped: false,
    groupedSpanIds: [],
    descendantSpanIds: [],
    descendantTokenUsage: usage,
    descendantLlmCalls: 0,
    descendantLlmSpanIds: [],
    descendantToolCalls: 0,
    descendantToolSpanIds: [],
    descendantSecurityRiskCount: 0,
    descendantSecurityRiskSpanIds: [],
    descendantPrivacyRiskCount: 0,
    descendantPrivacyRiskSpanIds: [],
    descendantRiskCount: 0,
    descendantEvaluationCount: 0,
    descendantEvaluationFailedCount: 0,
    descendantEvaluationFailedSpanIds: [],
    ...extra,
  };
}
const edge = (source: string, target: string): GenAIFlowEdge => ({ source, target });

describe('flow levels', () => {
  it('puts a node one level after its highest predecessor', () => {
    const nodes = ['a', 'b', 'c', 'd', 'x'].map((id) => node(id));
    const levels = flowLevels(nodes, [edge('a', 'b'), edge('b', 'c'), edge('a', 'd'), edge('c', 'd')]);
    expect(Object.fromEntries(levels)).toEqual({ a: 0, b: 1, c: 2, d: 3, x: 0 });
  });

  it('cuts cycles by treating a node met again as level 0', () => {
    const nodes = ['a', 'b', 'c'].map((id) => node(id));
    const levels = flowLevels(nodes, [edge('a', 'b'), edge('b', 'a'), edge('b', 'c')]);
    // a's walk meets a again through b: b = 0 + 1, a = b + 1.
    expect(levels.get('b')).toBe(1);
    expect(levels.get('a')).toBe(2);
    expect(levels.get('c')).toBe(2);
  });

  it('ignores edges to unknown nodes', () => {
    expect(flowLevels([node('a')], [edge('zz', 'a')]).get('a')).toBe(0);
  });
});

describe('flow layout', () => {
  const nodes = ['root', 'left', 'right', 'end'].map((id) => node(id));
  const edges = [edge('root', 'left'), edge('root', 'right'), edge('left', 'end')];

  it('chooses the orientation from the measured width', () => {
    expect(flowOrientation(null)).toBe('vertical');
    expect(flowOrientation(719)).toBe('vertical');
    expect(flowOrientation(720)).toBe('horizontal');
  });

  it('stacks levels downwards and centres each level in the vertical layout', () => {
    const layout = layoutFlow(nodes, edges, 'vertical');
    const at = Object.fromEntries(layout.nodes.map((p) => [p.node.nodeId, p]));
    // Widest level: 2 boxes and one column gap, plus margins.
    expect(layout.width).toBe(12 + 2 * NODE_WIDTH + 64 + 12);
    expect(layout.height).toBe(8 + 3 * NODE_HEIGHT + 2 * 10 + 10);
    expect(at.left.y).toBe(8 + NODE_HEIGHT + 10);
    expect(at.left.x).toBe(12);
    expect(at.right.x).toBe(12 + NODE_WIDTH + 64);
    expect(at.root.x).toBe((layout.width - NODE_WIDTH) / 2);
    expect(layout.edges).toHaveLength(3);
  });

  it('keeps the minimum sizes for a single node', () => {
    const vertical = layoutFlow([node('a')], [], 'vertical');
    expect([vertical.width, vertical.height]).toEqual([260, 92]);
    const chain = layoutFlow([node('a'), node('b')], [edge('a', 'b')], 'horizontal');
    expect(chain.height).toBe(74);
    expect(chain.width).toBe(12 + 2 * NODE_WIDTH + 52 + 12);
  });

  it('runs levels left to right in the horizontal layout, capping the view height', () => {
    const layout = layoutFlow(nodes, edges, 'horizontal');
    const at = Object.fromEntries(layout.nodes.map((p) => [p.node.nodeId, p]));
    expect(layout.height).toBe(142);
    expect(at.end.x).toBe(12 + 2 * (NODE_WIDTH + 52));
    expect(at.right.y - at.left.y).toBe(NODE_HEIGHT + 10);
    const tall = layoutFlow(
      ['r', 'a', 'b', 'c', 'd'].map((id) => node(id)),
      ['a', 'b', 'c', 'd'].map((id) => edge('r', id)),
      'horizontal',
    );
    expect(tall.height).toBe(8 + 4 * NODE_HEIGHT + 3 * 10 + 10);
    expect(tall.viewHeight).toBe(210);
  });

  it('changes its view key with the node set or orientation only', () => {
    expect(flowViewKey(nodes, 'vertical')).toBe(flowViewKey([...nodes], 'vertical'));
    expect(flowViewKey(nodes, 'vertical')).not.toBe(flowViewKey(nodes, 'horizontal'));
    expect(flowViewKey(nodes, 'vertical')).not.toBe(flowViewKey(nodes.slice(1), 'vertical'));
  });
});

describe('GenAI filters', () => {
  const agent = node('ag', {
    kind: 'agent',
    descendantLlmSpanIds: ['m1', 'm2'],
    descendantToolSpanIds: ['t1'],
    descendantSecurityRiskSpanIds: ['g1'],
    descendantEvaluationFailedSpanIds: ['e1'],
  });
  const loop = node('group:ag:loop:x', {
    kind: 'loop',
    grouped: true,
    callCount: 2,
    groupedSpanIds: ['m1', 't1', 'm2', 't2'],
    descendantLlmSpanIds: ['m1', 'm2'],
  });
  const last = node('m3', { kind: 'llm' });

  it('collects the spans of every node or of one node', () => {
    const nodes = [agent, loop, last];
    expect(genAIFilterSpanIds(nodes, null)).toBeNull();
    expect([...genAIFilterSpanIds(nodes, { kind: 'llm' })!].sort()).toEqual(['m1', 'm2', 'm3']);
    expect([...genAIFilterSpanIds(nodes, { kind: 'loop' })!]).toEqual(['m1', 't1', 'm2', 't2']);
    expect([...genAIFilterSpanIds(nodes, { kind: 'llm', nodeId: 'm3' })!]).toEqual(['m3']);
    expect(genAIFilterTotals(nodes)).toEqual({ llm: 3, tool: 1, loop: 4, security: 1, privacy: 0, quality: 1 });
  });

  it('counts the same spans on the loop node as the summary chip does', () => {
    // The loop ran twice over four spans: both figures say "4 spans", the
    // iterations stay in the name.
    expect(nodeCounters(loop).find((c) => c.kind === 'loop')?.text).toBe('4 spans');
    expect(summaryChipText('loop', genAIFilterTotals([agent, loop, last]).loop)).toBe('4 spans in loops');
    expect(summaryChipText('quality', 1)).toBe('1 span with failed evals');
    expect(summaryChipText('llm', 3)).toBe('3 LLM');
  });

  it('describes everything a node carries in its tooltip', () => {
    const text = flowNodeDescription(
      node('g', {
        name: 'chat gpt-4o + search loop x2',
        kind: 'loop',
        operation: 'loop',
        grouped: true,
        callCount: 2,
        modelNames: ['gpt-4o', 'gpt-4o-mini'],
        descendantLlmCalls: 2,
        descendantToolCalls: 2,
        descendantEvaluationCount: 3,
        descendantEvaluationFailedCount: 1,
        durationMs: 1200,
        avgDurationMs: 300,
        maxDurationMs: 599.996,
      }),
    );
    expect(text.split('\n')).toEqual([
      'chat gpt-4o + search loop x2',
      'kind: loop',
      'models: gpt-4o, gpt-4o-mini',
      '2 iterations',
      'calls: 2 LLM, 2 tool',
      'evaluations: 3, 1 failed',
      'duration: avg 300 ms, max 600 ms, total 1.2 s',
    ]);
  });
});

describe('span evaluations', () => {
  const span = (extra: Partial<Span>): Span => ({
    traceId: 't',
    spanId: 's',
    name: 'judge',
    kind: 'INTERNAL',
    startTimeUnixNano: '2024-01-01T00:00:00Z',
    endTimeUnixNano: '2024-01-01T00:00:01Z',
    durationMs: 1000,
    status: { code: 'UNSET' },
    ...extra,
  });
  const at = '2024-01-01T00:00:00Z';

  it('reads events, attributes and nested lists and merges agreeing duplicates', () => {
    const evaluations = spanEvaluations(
      span({
        attributes: { 'gen_ai.evaluation.name': 'relevance', 'gen_ai.evaluation.score.value': 0.9, name: 'not me' },
        events: [
          { name: 'gen_ai.evaluation.result', timeUnixNano: at, attributes: { 'gen_ai.evaluation.name': 'relevance', 'gen_ai.evaluation.passed': true } },
          {
            name: 'gen_ai.evaluation.results',
            timeUnixNano: at,
            attributes: {
              'gen_ai.evaluations': JSON.stringify([
                { name: 'toxicity', label: 'fail' },
                { name: 'grounded', passed: 'no', error_type: 'timeout' },
              ]),
            },
          },
          { name: 'log', timeUnixNano: at, attributes: { message: 'x' } },
        ],
      }),
    );
    expect(evaluations).toEqual([
      { name: 'relevance', passed: true, scoreValue: 0.9, failed: false },
      { name: 'toxicity', scoreLabel: 'fail', failed: true },
      { name: 'grounded', passed: 'no', errorType: 'timeout', failed: true },
    ]);
  });

  it.each([
    ['boolean false', { passed: false }, true],
    ['boolean true over a failing label', { passed: true, scoreLabel: 'fail' }, false],
    ['text "0"', { passed: ' 0 ' }, true],
    ['text "True"', { passed: 'True', errorType: 'timeout' }, false],
    // Integers and other texts do not decide; the later rules do.
    ['integer 0 alone', { passed: 0 }, false],
    ['integer 1 with an error type', { passed: 1, errorType: 'timeout' }, true],
    ['text "no" alone', { passed: 'no' }, false],
    ['outcome no_data', { outcome: 'No_Data' }, true],
    ['error type none', { errorType: 'none' }, false],
  ])('decides pass or fail as the server does: %s', (_name, fields, failed) => {
    expect(evaluationFailed(fields)).toBe(failed);
  });

  it('does not count an integer passed = 0 as a failure on the span', () => {
    const [evaluation] = spanEvaluations(span({ attributes: { 'gen_ai.evaluation.name': 'r', 'gen_ai.evaluation.passed': 0 } }));
    expect(evaluation).toEqual({ name: 'r', passed: 0, failed: false });
  });

  it('keeps evaluations that disagree apart', () => {
    const evaluations = spanEvaluations(
      span({
        events: [
          { name: 'gen_ai.evaluation.result', timeUnixNano: at, attributes: { 'gen_ai.evaluation.name': 'r', 'gen_ai.evaluation.passed': false } },
          { name: 'gen_ai.evaluation.result', timeUnixNano: at, attributes: { 'gen_ai.evaluation.name': 'r', 'gen_ai.evaluation.passed': true } },
        ],
      }),
    );
    expect(evaluations.map((e) => e.failed)).toEqual([true, false]);
    expect(spanEvaluations(span({}))).toEqual([]);
  });
});
