import { getJson } from '../../api/restClient';

// The answer of GET /api/query/stats/service-graph.
export interface ServiceGraphEdge {
  caller: string;
  callee: string;
  callCount: number;
  errorCount: number;
  p95DurationMs: number;
  // The callee sent no spans; the caller's client spans name it.
  uninstrumented?: boolean;
}

export interface ServiceGraphNode {
  name: string;
  spanCount: number;
  requestCount: number;
  requestsPerSecond: number | null;
  requestP95Ms: number | null;
  spanP95Ms: number | null;
}

export interface ServiceGraph {
  edges: ServiceGraphEdge[];
  services: ServiceGraphNode[];
}

export const SERVICE_GRAPH_PATH = '/api/query/stats/service-graph';

export const fetchServiceGraph = (signal?: AbortSignal) => getJson<ServiceGraph>(SERVICE_GRAPH_PATH, signal);

export interface PlacedNode {
  name: string;
  column: number;
  row: number;
  uninstrumented: boolean;
}

export interface GraphLayout {
  nodes: PlacedNode[];
  columns: number;
  rows: number;
}

// Columns by call depth: a service nobody calls is in column 0, a callee
// one column right of its furthest caller. Calls that close a cycle are
// ignored for placing (the edge is still drawn). Within a column, services
// keep name order. Services with no edges at all stay out: the table lists
// them.
export function layoutServiceGraph(graph: Pick<ServiceGraph, 'edges'>): GraphLayout {
  const names = [...new Set(graph.edges.flatMap((e) => [e.caller, e.callee]))].sort();
  const uninstrumented = new Set(graph.edges.filter((e) => e.uninstrumented).map((e) => e.callee));
  const callers = new Map<string, string[]>(names.map((n) => [n, []]));
  for (const edge of graph.edges) if (edge.caller !== edge.callee) callers.get(edge.callee)!.push(edge.caller);

  const column = new Map<string, number>();
  const onStack = new Set<string>();
  // Depth-first with an explicit stack; a caller met again while its own
  // placement is under way closes a cycle and counts as column 0.
  const place = (start: string) => {
    const stack: { name: string; next: number; best: number }[] = [{ name: start, next: 0, best: 0 }];
    onStack.add(start);
    while (stack.length > 0) {
      const top = stack[stack.length - 1];
      const list = callers.get(top.name)!;
      if (top.next < list.length) {
        const caller = list[top.next++];
        if (column.has(caller)) top.best = Math.max(top.best, column.get(caller)! + 1);
        else if (!onStack.has(caller)) {
          onStack.add(caller);
          stack.push({ name: caller, next: 0, best: 0 });
        }
        continue;
      }
      stack.pop();
      onStack.delete(top.name);
      column.set(top.name, top.best);
      if (stack.length > 0) {
        const parent = stack[stack.length - 1];
        parent.best = Math.max(parent.best, top.best + 1);
      }
    }
  };
  for (const name of names) if (!column.has(name)) place(name);

  const rowsUsed: number[] = [];
  const nodes = names.map((name) => {
    const c = column.get(name)!;
    const row = rowsUsed[c] ?? 0;
    rowsUsed[c] = row + 1;
    return { name, column: c, row, uninstrumented: uninstrumented.has(name) };
  });
  return { nodes, columns: rowsUsed.length, rows: Math.max(0, ...rowsUsed.map((n) => n ?? 0)) };
}
