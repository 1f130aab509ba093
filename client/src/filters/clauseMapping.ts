import type { StructuredQuery } from '../api/queryString';
import type { FilterClause } from './types';

// How one clause key lands in the query: a plain field filter, a numeric
// range whose two operators map to two bounds, or a time bound.
export type ClauseTarget =
  | { kind: 'field'; param: string }
  | { kind: 'range'; param: string; eq: 'gt' | 'gte' | 'lt' | 'lte'; neq: 'gt' | 'gte' | 'lt' | 'lte' }
  | { kind: 'time'; eq: 'from' | 'to' | 'after' | 'before'; neq: 'from' | 'to' | 'after' | 'before' };

export const TIME_CLAUSE_TARGETS: Record<string, ClauseTarget> = {
  timeFrom: { kind: 'time', eq: 'from', neq: 'before' },
  timeTo: { kind: 'time', eq: 'to', neq: 'after' },
};

// Clauses whose key has no target are ignored.
export function clausesToQuery(
  clauses: FilterClause[],
  targets: Record<string, ClauseTarget>,
  base: StructuredQuery = {},
): StructuredQuery {
  const q: StructuredQuery = {
    ...base,
    filters: { ...base.filters },
    excludes: { ...base.excludes },
    ranges: { ...base.ranges },
    time: { ...base.time },
  };
  for (const clause of clauses) {
    const target = targets[clause.key];
    if (!target || clause.value === '') continue;
    switch (target.kind) {
      case 'field':
        (clause.op === 'eq' ? q.filters! : q.excludes!)[target.param] = clause.value;
        break;
      case 'range': {
        const value = Number(clause.value);
        if (!Number.isFinite(value)) break;
        const bound = clause.op === 'eq' ? target.eq : target.neq;
        q.ranges![target.param] = { ...q.ranges![target.param], [bound]: value };
        break;
      }
      case 'time':
        q.time![clause.op === 'eq' ? target.eq : target.neq] = clause.value;
        break;
    }
  }
  return q;
}

export function fieldTargets(keys: string[]): Record<string, ClauseTarget> {
  return Object.fromEntries(keys.map((key) => [key, { kind: 'field', param: key } as ClauseTarget]));
}
