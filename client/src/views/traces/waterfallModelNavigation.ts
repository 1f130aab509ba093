import type { Span } from '../../telemetry/types';
import type { WaterfallRow } from './waterfallModel';

// Finding and stepping through spans of an open trace: search matches,
// error spans, the ancestors to expand so a found span is visible, and the
// peer a client span calls.

function attributeText(value: unknown): string {
  return typeof value === 'string' ? value : JSON.stringify(value ?? null);
}

function spanMatches(span: Span, serviceName: string, needle: string): boolean {
  const has = (text: string | undefined) => text !== undefined && text.toLowerCase().includes(needle);
  if (has(span.name) || has(serviceName) || has(span.spanId) || has(span.status?.message)) return true;
  for (const [key, value] of Object.entries(span.attributes ?? {})) {
    if (has(key) || has(attributeText(value))) return true;
  }
  return (span.events ?? []).some((event) => has(event.name));
}

// The spans (WaterfallRow.index) whose name, service, id, status message,
// attribute keys or values, or event names contain the query, ignoring
// case; in row order. An empty query matches nothing.
export function searchSpans(rows: readonly WaterfallRow[], query: string): number[] {
  const needle = query.trim().toLowerCase();
  if (needle === '') return [];
  return rows.filter((row) => spanMatches(row.span, row.serviceName, needle)).map((row) => row.index);
}

export function errorSpans(rows: readonly WaterfallRow[]): number[] {
  return rows.filter((row) => row.isError).map((row) => row.index);
}

// The next (or previous) of `targets`, all in row order, after the span
// `current`; wraps around. Null when there are no targets.
export function stepTo(
  rows: readonly WaterfallRow[],
  targets: readonly number[],
  current: number | null,
  direction: 1 | -1,
): number | null {
  if (targets.length === 0) return null;
  const position = new Map<number, number>();
  rows.forEach((row, i) => position.set(row.index, i));
  const here = current === null ? -1 : (position.get(current) ?? -1);
  if (direction === 1) {
    return targets.find((t) => (position.get(t) ?? -1) > here) ?? targets[0];
  }
  if (here < 0) return targets[targets.length - 1];
  for (let i = targets.length - 1; i >= 0; i--) {
    if ((position.get(targets[i]) ?? Infinity) < here) return targets[i];
  }
  return targets[targets.length - 1];
}

// The spans above `spanIndex` in the tree, nearest first: the rows to
// expand so that it shows.
export function ancestorsOf(rows: readonly WaterfallRow[], spanIndex: number): number[] {
  const at = rows.findIndex((row) => row.index === spanIndex);
  if (at < 0) return [];
  const out: number[] = [];
  let depth = rows[at].depth;
  for (let i = at - 1; i >= 0 && depth > 0; i--) {
    if (rows[i].depth < depth) {
      out.push(rows[i].index);
      depth = rows[i].depth;
    }
  }
  return out;
}

function stringAttribute(span: Span, key: string): string | undefined {
  const value = span.attributes?.[key];
  return typeof value === 'string' && value !== '' ? value : undefined;
}

// What each client or producer span calls: its peer.service, else the
// service of a child span in another service, else server.address (with
// server.port), else the database or messaging system. Keyed by span index.
export function spanPeers(rows: readonly WaterfallRow[]): Map<number, string> {
  const peers = new Map<number, string>();
  rows.forEach((row, i) => {
    const kind = row.span.kind;
    if (kind !== 'CLIENT' && kind !== 'PRODUCER') return;
    const span = row.span;
    let called: string | undefined;
    // Direct children only, skipping their subtrees: a client span over a
    // deep subtree costs its child count, not its descendant count.
    for (let j = i + 1; j <= i + row.descendantCount && j < rows.length; j += rows[j].descendantCount + 1) {
      if (rows[j].serviceName !== row.serviceName) {
        called = rows[j].serviceName;
        break;
      }
    }
    const address = stringAttribute(span, 'server.address') ?? stringAttribute(span, 'net.peer.name');
    const port = span.attributes?.['server.port'] ?? span.attributes?.['net.peer.port'];
    const peer =
      stringAttribute(span, 'peer.service') ??
      called ??
      (address ? (port !== undefined && port !== null ? `${address}:${attributeText(port)}` : address) : undefined) ??
      stringAttribute(span, 'db.system') ??
      stringAttribute(span, 'messaging.system');
    if (peer) peers.set(row.index, peer);
  });
  return peers;
}
