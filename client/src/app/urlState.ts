import { useCallback, useMemo, useSyncExternalStore } from 'react';
import type { FilterClause } from '../filters/types';

// The address bar holds what the user is looking at (tab, open trace and
// span, filters, chosen metric...), so Back and Forward move through it and
// a reload or a shared link shows the same view. Every view reads and writes
// its own query parameters through this module; nothing else touches
// window.history.

// A change to the query: a string sets the parameter, null removes it, a
// list writes the parameter once per entry (an empty list removes it).
export type UrlChanges = Record<string, string | readonly string[] | null | undefined>;

// 'push' for a choice the user may want to step back to (opening a trace,
// a tab, a filter), 'replace' for refinements of the same view.
export type HistoryMode = 'push' | 'replace';

// The query string after the changes, keeping every other parameter.
// Returns '' or '?...'.
export function withUrlChanges(search: string, changes: UrlChanges): string {
  const params = new URLSearchParams(search);
  for (const [key, value] of Object.entries(changes)) {
    if (value === undefined) continue;
    // set() keeps the parameter's place, so the address reads stably.
    if (typeof value === 'string') {
      params.set(key, value);
      continue;
    }
    params.delete(key);
    if (value !== null) for (const entry of value) params.append(key, entry);
  }
  const text = params.toString();
  return text ? `?${text}` : '';
}

// Filter clauses as repeated parameters: "key=value" for "is",
// "key!=value" for "is not". The key runs to the first '=' (keys are filter
// names and never hold one); the value is everything after it.
export function encodeClauses(clauses: readonly FilterClause[]): string[] {
  return clauses.map((clause) => `${clause.key}${clause.op === 'neq' ? '!' : ''}=${clause.value}`);
}

// Entries that do not parse, or whose key is not among `knownKeys` when
// given, are dropped: a hand-edited or outdated link never breaks the view.
export function decodeClauses(entries: readonly string[], knownKeys?: readonly string[]): FilterClause[] {
  const clauses: FilterClause[] = [];
  for (const entry of entries) {
    const at = entry.indexOf('=');
    if (at <= 0) continue;
    let key = entry.slice(0, at);
    const op = key.endsWith('!') ? 'neq' : 'eq';
    if (op === 'neq') key = key.slice(0, -1);
    if (!key || (knownKeys && !knownKeys.includes(key))) continue;
    clauses.push({ key, op, value: entry.slice(at + 1) });
  }
  return clauses;
}

// --- the live address ------------------------------------------------------

const listeners = new Set<() => void>();
let listeningToPopState = false;

function notify() {
  for (const listener of [...listeners]) listener();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  if (!listeningToPopState) {
    listeningToPopState = true;
    window.addEventListener('popstate', notify);
  }
  return () => {
    listeners.delete(listener);
  };
}

const currentSearch = () => window.location.search;

// Writes the changes to the address. A push that changes nothing is not
// recorded, so Back never steps onto the same view twice.
export function setUrlState(changes: UrlChanges, mode: HistoryMode = 'push'): void {
  const search = withUrlChanges(window.location.search, changes);
  if (search === window.location.search) return;
  const url = `${window.location.pathname}${search}${window.location.hash}`;
  if (mode === 'push') window.history.pushState(null, '', url);
  else window.history.replaceState(window.history.state, '', url);
  notify();
}

// The current query string; the component renders again when it changes
// (by setUrlState or by Back/Forward).
export function useUrlSearch(): string {
  return useSyncExternalStore(subscribe, currentSearch, () => '');
}

// One parameter's value (null when absent) and a setter for it.
export function useUrlParam(key: string): [string | null, (value: string | null, mode?: HistoryMode) => void] {
  const search = useUrlSearch();
  const value = useMemo(() => new URLSearchParams(search).get(key), [search, key]);
  const set = useCallback((next: string | null, mode: HistoryMode = 'push') => setUrlState({ [key]: next }, mode), [key]);
  return [value, set];
}

// Filter clauses kept under one repeated parameter. The returned array keeps
// its identity while the parameter's entries do not change, so it can serve
// as an effect dependency.
export function useUrlClauses(
  key: string,
  knownKeys?: readonly string[],
): [FilterClause[], (clauses: FilterClause[], mode?: HistoryMode) => void] {
  const search = useUrlSearch();
  const entries = new URLSearchParams(search).getAll(key);
  const joined = JSON.stringify(entries);
  const knownJoined = knownKeys?.join('\n');
  // Keyed by the texts, so a new array with the same entries or keys keeps the clauses.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const clauses = useMemo(() => decodeClauses(JSON.parse(joined) as string[], knownKeys), [joined, knownJoined]);
  const set = useCallback(
    (next: FilterClause[], mode: HistoryMode = 'push') => setUrlState({ [key]: encodeClauses(next) }, mode),
    [key],
  );
  return [clauses, set];
}
