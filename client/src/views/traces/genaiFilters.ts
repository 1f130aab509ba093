import type { GenAIFlowNode } from '../../telemetry/types';
import { formatDurationMs } from '../../util/time';
import { formatCount } from '../../util/formatCount';

// The GenAI filters of the trace view: each highlights a set of spans in the
// waterfall, for the whole trace or for the subtree of one flow node.
export type GenAIFilterKind = 'security' | 'privacy' | 'llm' | 'tool' | 'loop' | 'quality';

export const GENAI_FILTER_KINDS: GenAIFilterKind[] = ['llm', 'tool', 'loop', 'security', 'privacy', 'quality'];

export const GENAI_FILTER_LABELS: Record<GenAIFilterKind, string> = {
  llm: 'LLM',
  tool: 'tool',
  loop: 'loop',
  security: 'security',
  privacy: 'privacy',
  quality: 'failed evals',
};

export interface GenAIFilter {
  kind: GenAIFilterKind;
  // The flow node whose subtree is filtered; absent for the whole trace.
  nodeId?: string;
}

// The spans a node stands for itself: its members when grouped, else its span.
function ownSpanIds(node: GenAIFlowNode): string[] {
  return node.grouped ? node.groupedSpanIds : [node.spanId];
}

// The spans of one node that match the filter kind.
export function nodeFilterSpanIds(node: GenAIFlowNode, kind: GenAIFilterKind): string[] {
  switch (kind) {
    case 'llm':
      return [...(node.kind === 'llm' && !node.grouped ? [node.spanId] : []), ...node.descendantLlmSpanIds];
    case 'tool':
      return [...(node.kind === 'tool' && !node.grouped ? [node.spanId] : []), ...node.descendantToolSpanIds];
    case 'loop':
      return node.kind === 'loop' ? [...ownSpanIds(node), ...node.descendantSpanIds] : [];
    case 'security':
      return node.descendantSecurityRiskSpanIds;
    case 'privacy':
      return node.descendantPrivacyRiskSpanIds;
    case 'quality':
      return node.descendantEvaluationFailedSpanIds;
  }
}

// How many matches a node's counter shows for the filter kind.
export function nodeFilterCount(node: GenAIFlowNode, kind: GenAIFilterKind): number {
  switch (kind) {
    case 'llm':
      return node.descendantLlmCalls;
    case 'tool':
      return node.descendantToolCalls;
    // The spans the loop's filter highlights, like the summary's loop figure
    // (its iterations are in its name).
    case 'loop':
      return node.kind === 'loop' ? new Set(nodeFilterSpanIds(node, 'loop')).size : 0;
    case 'security':
      return node.descendantSecurityRiskCount;
    case 'privacy':
      return node.descendantPrivacyRiskCount;
    case 'quality':
      return node.descendantEvaluationFailedCount;
  }
}

// The span ids the filter highlights; null when no filter is set.
export function genAIFilterSpanIds(
  nodes: GenAIFlowNode[] | null | undefined,
  filter: GenAIFilter | null,
): Set<string> | null {
  if (!filter) return null;
  const ids = new Set<string>();
  for (const node of nodes ?? []) {
    if (filter.nodeId !== undefined && node.nodeId !== filter.nodeId) continue;
    for (const id of nodeFilterSpanIds(node, filter.kind)) ids.add(id);
  }
  return ids;
}

// Trace-wide totals per filter kind, for the filter chips above the flow.
export function genAIFilterTotals(nodes: GenAIFlowNode[] | null | undefined): Record<GenAIFilterKind, number> {
  const totals = {} as Record<GenAIFilterKind, number>;
  for (const kind of GENAI_FILTER_KINDS) totals[kind] = genAIFilterSpanIds(nodes, { kind })?.size ?? 0;
  return totals;
}

// The node (loop or group node included) that stands for a span, for
// selecting from the waterfall side; the first match wins.
export function spanIdForNode(node: GenAIFlowNode): string {
  return node.grouped ? node.groupedSpanIds[0] ?? node.spanId : node.spanId;
}

const plural = (count: number, one: string, many = `${one}s`) => `${formatCount(count)} ${count === 1 ? one : many}`;

// The trace-wide filter chips. Every figure there counts spans, and says so
// where a node's figure could be read differently.
export function summaryChipText(kind: GenAIFilterKind, total: number): string {
  switch (kind) {
    case 'loop':
      return `${plural(total, 'span')} in loops`;
    case 'quality':
      return `${plural(total, 'span')} with failed evals`;
    default:
      return `${formatCount(total)} ${GENAI_FILTER_LABELS[kind]}`;
  }
}

const NODE_COUNTER_KINDS: GenAIFilterKind[] = ['loop', 'llm', 'tool', 'security', 'privacy', 'quality'];

export interface NodeCounter {
  kind: GenAIFilterKind;
  count: number;
  text: string;
}

// The counters a flow node shows, each a filter for the node's own spans.
export function nodeCounters(node: GenAIFlowNode): NodeCounter[] {
  const counters: NodeCounter[] = [];
  for (const kind of NODE_COUNTER_KINDS) {
    const count = nodeFilterCount(node, kind);
    if (count <= 0) continue;
    let text: string;
    if (kind === 'loop') text = plural(count, 'span');
    else if (kind === 'quality') text = plural(count, 'failed eval');
    else text = `${formatCount(count)} ${GENAI_FILTER_LABELS[kind]}`;
    counters.push({ kind, count, text });
  }
  return counters;
}

export function nodeDurationText(node: GenAIFlowNode): string {
  return node.grouped && node.avgDurationMs ? `avg ${formatDurationMs(node.avgDurationMs)}` : formatDurationMs(node.durationMs);
}

// Everything a node carries, one fact a line, for its tooltip.
export function flowNodeDescription(node: GenAIFlowNode): string {
  const lines = [node.name, `kind: ${node.kind}${node.operation && node.operation !== node.kind ? ` (${node.operation})` : ''}`];
  if (node.modelNames.length > 0) lines.push(`models: ${node.modelNames.join(', ')}`);
  if (node.kind === 'loop' && node.callCount) lines.push(plural(node.callCount, 'iteration'));
  else if (node.grouped && node.callCount) lines.push(`${plural(node.callCount, 'call')} folded into this node`);
  const calls: string[] = [];
  if (node.descendantLlmCalls > 0) calls.push(`${formatCount(node.descendantLlmCalls)} LLM`);
  if (node.descendantToolCalls > 0) calls.push(`${formatCount(node.descendantToolCalls)} tool`);
  if (calls.length > 0) lines.push(`calls: ${calls.join(', ')}`);
  if (node.descendantSecurityRiskCount > 0) lines.push(`security risks: ${node.descendantSecurityRiskCount}`);
  if (node.descendantPrivacyRiskCount > 0) lines.push(`privacy risks: ${node.descendantPrivacyRiskCount}`);
  if (node.descendantEvaluationCount > 0) {
    lines.push(`evaluations: ${node.descendantEvaluationCount}, ${node.descendantEvaluationFailedCount} failed`);
  }
  if (node.grouped && node.avgDurationMs) {
    // A loop's duration is the sum over its members; a group's the longest.
    const total = node.kind === 'loop' ? `, total ${formatDurationMs(node.durationMs)}` : '';
    lines.push(
      `duration: avg ${formatDurationMs(node.avgDurationMs)}, max ${formatDurationMs(node.maxDurationMs ?? node.durationMs)}${total}`,
    );
  } else lines.push(`duration: ${formatDurationMs(node.durationMs)}`);
  if (node.statusCode === 'ERROR') lines.push('status: error');
  return lines.join('\n');
}
