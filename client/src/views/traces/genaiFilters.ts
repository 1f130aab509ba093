import type { GenAIFlowNode } from '../../telemetry/types';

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
    case 'loop':
      return node.kind === 'loop' ? node.callCount ?? 0 : 0;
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
