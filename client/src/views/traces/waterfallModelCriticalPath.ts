import type { WaterfallModel } from './waterfallModel';

// The critical path: the spans the trace's end waited on. From the span that
// ends last, walk back in time: within a span, the child that ended last
// before the walk's cursor was being waited for, so it is on the path and
// the cursor moves to its start; children running entirely after the
// cursor ran in parallel with something already chosen and are not.
// Returns the spans' indices (WaterfallRow.index).
export function criticalPath(model: WaterfallModel): Set<number> {
  const rows = model.rows;
  const onPath = new Set<number>();
  if (rows.length === 0) return onPath;

  // Children per row position, from the depth-first order of the rows.
  const children: number[][] = rows.map(() => []);
  const roots: number[] = [];
  const open: number[] = [];
  rows.forEach((row, i) => {
    while (open.length > 0 && rows[open[open.length - 1]].depth >= row.depth) open.pop();
    if (open.length > 0) children[open[open.length - 1]].push(i);
    else roots.push(i);
    open.push(i);
  });
  const start = (i: number) => rows[i].startOffsetMs;
  const end = (i: number) => rows[i].startOffsetMs + Math.max(0, rows[i].span.durationMs || 0);

  const lastRoot = roots.reduce((best, i) => (end(i) > end(best) ? i : best), roots[0]);
  // Iterative: a chain of thousands of nested spans must not exhaust the stack.
  const work: { position: number; cursor: number }[] = [{ position: lastRoot, cursor: end(lastRoot) }];
  while (work.length > 0) {
    const { position, cursor: limit } = work.pop()!;
    onPath.add(rows[position].index);
    let cursor = Math.min(limit, end(position));
    const byEnd = [...children[position]].sort((a, b) => end(b) - end(a));
    for (const child of byEnd) {
      if (cursor <= start(position)) break;
      if (start(child) >= cursor) continue;
      work.push({ position: child, cursor });
      cursor = start(child);
    }
  }
  return onPath;
}
