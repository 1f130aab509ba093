import type { Span } from '../../telemetry/types';
import { formatDurationMs, parseTimeMs } from '../../util/time';

export interface WaterfallRow {
  // Position of the span in arrival order; stable key of the row.
  index: number;
  span: Span;
  depth: number;
  childCount: number;
  descendantCount: number;
  // Error spans below this one: a collapsed row still tells of them.
  descendantErrorCount: number;
  serviceName: string;
  colorIndex: number;
  isError: boolean;
  startOffsetMs: number;
  leftPercent: number;
  widthPercent: number;
}

export interface WaterfallModel {
  rows: WaterfallRow[];
  // Only the first rows of the trace (see buildWaterfall's rowLimit): their
  // descendant counts are not known yet.
  partial: boolean;
  spanCount: number;
  traceStartMs: number;
  traceDurationMs: number;
  errorCount: number;
  services: { name: string; colorIndex: number }[];
}

export const SERVICE_COLOR_COUNT = 10;
const UNKNOWN_SERVICE = 'unknown';

export function spanServiceName(span: Span): string {
  return span.resource?.serviceName || UNKNOWN_SERVICE;
}

// Spans become a tree by parent id; a span whose parent is not in the trace
// (not arrived, or evicted) is a root. Rows are the tree flattened depth
// first, siblings in arrival order, so a subtree is one contiguous run.
// With `rowLimit` below the span count only the first rows are made (the
// model is `partial`): enough to draw the top of a large trace at once, for
// a fraction of the whole model's cost. Everything else (times, colours,
// error count) is worked out over all spans either way.
export function buildWaterfall(spans: Span[], rowLimit = Infinity): WaterfallModel {
  const count = spans.length;
  const byId = new Map<string, number>();
  for (let index = 0; index < count; index++) {
    if (!byId.has(spans[index].spanId)) byId.set(spans[index].spanId, index);
  }
  // Children as linked lists in typed arrays (a trace can hold tens of
  // thousands of spans): each list runs newest first, so pushing it on the
  // walk's stack in list order pops the children in arrival order.
  const firstChild = new Int32Array(count).fill(-1);
  const nextSibling = new Int32Array(count).fill(-1);
  const roots: number[] = [];
  for (let index = 0; index < count; index++) {
    const parentId = spans[index].parentSpanId;
    const parent = parentId ? byId.get(parentId) : undefined;
    if (parent === undefined || parent === index) {
      roots.push(index);
    } else {
      nextSibling[index] = firstChild[parent];
      firstChild[parent] = index;
    }
  }

  let traceStartMs = Infinity;
  let traceEndMs = -Infinity;
  const starts = new Float64Array(count);
  for (let index = 0; index < count; index++) {
    starts[index] = parseTimeMs(spans[index].startTimeUnixNano);
    const end = parseTimeMs(spans[index].endTimeUnixNano);
    if (Number.isFinite(starts[index])) traceStartMs = Math.min(traceStartMs, starts[index]);
    if (Number.isFinite(end)) traceEndMs = Math.max(traceEndMs, end);
  }
  if (!Number.isFinite(traceStartMs)) traceStartMs = 0;
  const traceDurationMs = Number.isFinite(traceEndMs) ? Math.max(0, traceEndMs - traceStartMs) : 0;

  const colorOf = new Map<string, number>();
  for (const span of spans) {
    const name = spanServiceName(span);
    if (!colorOf.has(name)) colorOf.set(name, colorOf.size % SERVICE_COLOR_COUNT);
  }

  const rows: WaterfallRow[] = [];
  const visited = new Uint8Array(count);
  // Iterative walk: parent ids that form a cycle or a very deep chain must
  // not blow the stack. A span is pushed at most once by its parent, and
  // once more as a root, so the stack never holds more than all spans.
  const stackIndex = new Int32Array(count + 1);
  const stackDepth = new Int32Array(count + 1);
  const visit = (rootIndex: number) => {
    stackIndex[0] = rootIndex;
    stackDepth[0] = 0;
    let top = 1;
    while (top > 0 && rows.length < rowLimit) {
      top--;
      const index = stackIndex[top];
      const depth = stackDepth[top];
      if (visited[index]) continue;
      visited[index] = 1;
      rows.push(makeRow(spans[index], index, depth));
      for (let child = firstChild[index]; child !== -1; child = nextSibling[child]) {
        if (visited[child]) continue;
        stackIndex[top] = child;
        stackDepth[top] = depth + 1;
        top++;
      }
    }
  };
  const makeRow = (span: Span, index: number, depth: number): WaterfallRow => {
    const start = Number.isFinite(starts[index]) ? starts[index] : traceStartMs;
    const offset = start - traceStartMs;
    const duration = Math.max(0, span.durationMs || 0);
    const leftPercent = traceDurationMs > 0 ? clamp((offset / traceDurationMs) * 100, 0, 100) : 0;
    const widthPercent = traceDurationMs > 0 ? clamp((duration / traceDurationMs) * 100, 0, 100 - leftPercent) : 100;
    const serviceName = spanServiceName(span);
    return {
      index,
      span,
      depth,
      childCount: 0,
      descendantCount: 0,
      descendantErrorCount: 0,
      serviceName,
      colorIndex: colorOf.get(serviceName) ?? 0,
      isError: span.status?.code === 'ERROR',
      startOffsetMs: offset,
      leftPercent,
      widthPercent,
    };
  };
  for (const root of roots) {
    if (rows.length >= rowLimit) break;
    visit(root);
  }
  // Spans caught in a parent cycle are reached from no root: show them as roots.
  for (let index = 0; index < count && rows.length < rowLimit; index++) {
    if (!visited[index]) visit(index);
  }
  const services = [...colorOf.entries()].map(([name, colorIndex]) => ({ name, colorIndex }));
  if (rows.length < count) {
    // The rows' own children may lie beyond the cut: count them in the tree.
    let errorCount = 0;
    for (const span of spans) if (span.status?.code === 'ERROR') errorCount++;
    for (const row of rows) {
      for (let child = firstChild[row.index]; child !== -1; child = nextSibling[child]) row.childCount++;
    }
    return { rows, partial: true, spanCount: count, traceStartMs, traceDurationMs, errorCount, services };
  }

  // Child and descendant counts in one pass over the flattened order: a
  // row's subtree is the run of following rows deeper than it, and its
  // error count a difference of running error totals.
  const errorsBefore = [0];
  rows.forEach((row, i) => errorsBefore.push(errorsBefore[i] + (row.isError ? 1 : 0)));
  const open: number[] = [];
  const closeUntil = (depth: number, end: number) => {
    while (open.length > 0 && rows[open[open.length - 1]].depth >= depth) {
      const top = open.pop()!;
      rows[top].descendantCount = end - top - 1;
      rows[top].descendantErrorCount = errorsBefore[end] - errorsBefore[top + 1];
    }
  };
  rows.forEach((row, i) => {
    closeUntil(row.depth, i);
    if (open.length > 0) rows[open[open.length - 1]].childCount++;
    open.push(i);
  });
  closeUntil(0, rows.length);

  return {
    rows,
    partial: false,
    spanCount: count,
    traceStartMs,
    traceDurationMs,
    errorCount: errorsBefore[rows.length],
    services,
  };
}

// The rows left when the subtrees under `collapsed` rows are hidden.
export function visibleRows(rows: WaterfallRow[], collapsed: ReadonlySet<number>): WaterfallRow[] {
  if (collapsed.size === 0) return rows;
  const shown: WaterfallRow[] = [];
  for (let i = 0; i < rows.length; i++) {
    shown.push(rows[i]);
    if (collapsed.has(rows[i].index)) i += rows[i].descendantCount;
  }
  return shown;
}

function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

export interface WaterfallTick {
  fraction: number;
  label: string;
}

// Rough width of a tick label: 12 px tabular digits run about 7 px each.
const TICK_CHAR_PX = 7;
const TICK_GAP_PX = 12;

// Time ticks over a timeline `widthPx` wide: quarters, halves, or just the
// two ends when that is all that fits without labels touching; only the
// trace's duration when not even two fit.
export function waterfallTicks(durationMs: number, widthPx: number): WaterfallTick[] {
  for (const steps of [4, 2, 1]) {
    const ticks = Array.from({ length: steps + 1 }, (_, i) => ({
      fraction: i / steps,
      label: formatDurationMs((durationMs * i) / steps),
    }));
    const widest = Math.max(...ticks.map((tick) => tick.label.length)) * TICK_CHAR_PX;
    if (widthPx / steps >= widest + TICK_GAP_PX) return ticks;
  }
  return [{ fraction: 1, label: formatDurationMs(durationMs) }];
}
