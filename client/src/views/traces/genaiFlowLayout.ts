import type { GenAIFlowEdge, GenAIFlowNode } from '../../telemetry/types';

// Geometry of the GenAI flow overview. Nodes are placed in levels: a node
// without predecessors is on level 0, any other one level after its highest
// predecessor. Narrow drawing areas stack the levels top to bottom
// (vertical); wider ones run them left to right (horizontal).

export const NODE_WIDTH = 190;
// The smallest box; boxes grow (all of a flow alike) when what a node
// carries needs more lines.
export const NODE_HEIGHT = 42;
export const COLUMN_GAP = 64;
export const ROW_GAP = 10;
export const LAYER_GAP = 52;
export const MARGIN = { top: 8, right: 12, bottom: 10, left: 12 };
export const VERTICAL_MIN_HEIGHT = 92;
export const VERTICAL_MIN_WIDTH = 260;
export const HORIZONTAL_CHAIN_MIN_HEIGHT = 74;
export const HORIZONTAL_BRANCH_MIN_HEIGHT = 142;
export const HORIZONTAL_MAX_VIEW_HEIGHT = 210;
export const VERTICAL_BELOW_WIDTH = 720;

export type FlowOrientation = 'vertical' | 'horizontal';

export interface PlacedNode {
  node: GenAIFlowNode;
  level: number;
  x: number;
  y: number;
}

export interface PlacedEdge {
  source: string;
  target: string;
  // Straight or curved path from the source box's exit side to the target's entry side.
  path: string;
}

export interface FlowLayout {
  orientation: FlowOrientation;
  nodeHeight: number;
  width: number;
  height: number;
  // The height the view shows before it scrolls.
  viewHeight: number;
  nodes: PlacedNode[];
  edges: PlacedEdge[];
}

// Vertical when the area is narrower than 720 px or not measured yet.
export function flowOrientation(areaWidth: number | null | undefined): FlowOrientation {
  return !areaWidth || areaWidth < VERTICAL_BELOW_WIDTH ? 'vertical' : 'horizontal';
}

// Level of every node id. A node met again while its own level is still
// being worked out closes a cycle and counts as level 0 there.
export function flowLevels(nodes: GenAIFlowNode[], edges: GenAIFlowEdge[]): Map<string, number> {
  const ids = new Set(nodes.map((n) => n.nodeId));
  const predecessors = new Map<string, string[]>();
  for (const edge of edges) {
    if (!ids.has(edge.source) || !ids.has(edge.target)) continue;
    const list = predecessors.get(edge.target) ?? [];
    list.push(edge.source);
    predecessors.set(edge.target, list);
  }
  const levels = new Map<string, number>();
  const onPath = new Set<string>();
  // Iterative depth-first walk, so long chains do not exhaust the stack.
  const levelOf = (start: string): number => {
    const stack: { id: string; next: number; best: number }[] = [{ id: start, next: 0, best: -1 }];
    onPath.add(start);
    let result = 0;
    while (stack.length > 0) {
      const frame = stack[stack.length - 1];
      const preds = predecessors.get(frame.id) ?? [];
      if (frame.next < preds.length) {
        const pred = preds[frame.next++];
        if (levels.has(pred)) frame.best = Math.max(frame.best, levels.get(pred)!);
        else if (onPath.has(pred)) frame.best = Math.max(frame.best, 0);
        else {
          onPath.add(pred);
          stack.push({ id: pred, next: 0, best: -1 });
        }
        continue;
      }
      const level = frame.best + 1;
      levels.set(frame.id, level);
      onPath.delete(frame.id);
      stack.pop();
      result = level;
      if (stack.length > 0) {
        const parent = stack[stack.length - 1];
        parent.best = Math.max(parent.best, level);
      }
    }
    return result;
  };
  for (const node of nodes) {
    if (!levels.has(node.nodeId)) levelOf(node.nodeId);
  }
  return levels;
}

export function layoutFlow(
  nodes: GenAIFlowNode[],
  edges: GenAIFlowEdge[],
  orientation: FlowOrientation,
  nodeHeight: number = NODE_HEIGHT,
): FlowLayout {
  const levels = flowLevels(nodes, edges);
  const byLevel: GenAIFlowNode[][] = [];
  for (const node of nodes) {
    const level = levels.get(node.nodeId) ?? 0;
    (byLevel[level] ??= []).push(node);
  }
  const layers = byLevel.filter((layer) => layer && layer.length > 0);
  const widest = layers.reduce((max, layer) => Math.max(max, layer.length), 0);
  const placed: PlacedNode[] = [];
  let width: number;
  let height: number;
  let viewHeight: number;

  if (orientation === 'vertical') {
    const rowSpan = (count: number) => count * NODE_WIDTH + Math.max(0, count - 1) * COLUMN_GAP;
    width = Math.max(VERTICAL_MIN_WIDTH, MARGIN.left + rowSpan(widest) + MARGIN.right);
    height = Math.max(
      VERTICAL_MIN_HEIGHT,
      MARGIN.top + layers.length * nodeHeight + Math.max(0, layers.length - 1) * ROW_GAP + MARGIN.bottom,
    );
    const inner = width - MARGIN.left - MARGIN.right;
    layers.forEach((layer, row) => {
      const offset = MARGIN.left + (inner - rowSpan(layer.length)) / 2;
      layer.forEach((node, column) => {
        placed.push({
          node,
          level: levels.get(node.nodeId) ?? 0,
          x: offset + column * (NODE_WIDTH + COLUMN_GAP),
          y: MARGIN.top + row * (nodeHeight + ROW_GAP),
        });
      });
    });
    viewHeight = height;
  } else {
    const columnSpan = (count: number) => count * nodeHeight + Math.max(0, count - 1) * ROW_GAP;
    const chain = widest <= 1;
    width = MARGIN.left + layers.length * NODE_WIDTH + Math.max(0, layers.length - 1) * LAYER_GAP + MARGIN.right;
    height = Math.max(
      chain ? HORIZONTAL_CHAIN_MIN_HEIGHT : HORIZONTAL_BRANCH_MIN_HEIGHT,
      MARGIN.top + columnSpan(widest) + MARGIN.bottom,
    );
    const inner = height - MARGIN.top - MARGIN.bottom;
    layers.forEach((layer, column) => {
      const offset = MARGIN.top + (inner - columnSpan(layer.length)) / 2;
      layer.forEach((node, row) => {
        placed.push({
          node,
          level: levels.get(node.nodeId) ?? 0,
          x: MARGIN.left + column * (NODE_WIDTH + LAYER_GAP),
          y: offset + row * (nodeHeight + ROW_GAP),
        });
      });
    });
    viewHeight = Math.min(height, HORIZONTAL_MAX_VIEW_HEIGHT);
  }

  const at = new Map(placed.map((p) => [p.node.nodeId, p]));
  const placedEdges: PlacedEdge[] = [];
  for (const edge of edges) {
    const from = at.get(edge.source);
    const to = at.get(edge.target);
    if (!from || !to) continue;
    placedEdges.push({ source: edge.source, target: edge.target, path: edgePath(from, to, orientation, nodeHeight) });
  }
  return { orientation, nodeHeight, width, height, viewHeight, nodes: placed, edges: placedEdges };
}

function edgePath(from: PlacedNode, to: PlacedNode, orientation: FlowOrientation, nodeHeight: number): string {
  if (orientation === 'vertical') {
    const x1 = from.x + NODE_WIDTH / 2;
    const y1 = from.y + nodeHeight;
    const x2 = to.x + NODE_WIDTH / 2;
    const y2 = to.y;
    const mid = (y1 + y2) / 2;
    return `M${x1},${y1} C${x1},${mid} ${x2},${mid} ${x2},${y2}`;
  }
  const x1 = from.x + NODE_WIDTH;
  const y1 = from.y + nodeHeight / 2;
  const x2 = to.x;
  const y2 = to.y + nodeHeight / 2;
  const mid = (x1 + x2) / 2;
  return `M${x1},${y1} C${mid},${y1} ${mid},${y2} ${x2},${y2}`;
}

// Changes whenever the set of nodes or the orientation does: zoom and
// scroll start over then.
export function flowViewKey(nodes: GenAIFlowNode[], orientation: FlowOrientation): string {
  return `${orientation}|${nodes.map((n) => n.nodeId).join(',')}`;
}
