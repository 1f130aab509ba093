import { TIME_CLAUSE_TARGETS, clausesToQuery, type ClauseTarget } from '../../filters/clauseMapping';
import type { FilterClause, FilterDefinition } from '../../filters/types';
import type { StructuredQuery } from '../../api/queryString';
import { formatCount } from '../../util/formatCount';

export const TIME_FILTER_DEFINITIONS: FilterDefinition[] = [
  { key: 'timeFrom', label: 'Start from', kind: 'datetime', operatorLabels: ['>=', '<'] },
  { key: 'timeTo', label: 'Start to', kind: 'datetime', operatorLabels: ['<=', '>'] },
];

export const TRACE_FILTER_DEFINITIONS: FilterDefinition[] = [
  { key: 'serviceName', label: 'Root Service', kind: 'text', suggestible: true },
  { key: 'touchesService', label: 'Touches Service', kind: 'text', suggestible: true },
  { key: 'rootSpanName', label: 'Root Span', kind: 'text', suggestible: true },
  {
    key: 'status',
    label: 'Status',
    kind: 'enum',
    options: [
      { label: 'OK', value: 'ok' },
      { label: 'Error', value: 'error' },
      { label: 'Mixed', value: 'mixed' },
      { label: 'Unset', value: 'unset' },
    ],
  },
  { key: 'traceId', label: 'Trace ID', kind: 'text' },
  { key: 'minDurationMs', label: 'Min Duration', kind: 'number', placeholder: 'milliseconds', operatorLabels: ['>=', '<'] },
  { key: 'maxDurationMs', label: 'Max Duration', kind: 'number', placeholder: 'milliseconds', operatorLabels: ['<=', '>'] },
  { key: 'minSpanCount', label: 'Min Span Count', kind: 'number', step: 1, operatorLabels: ['>=', '<'] },
  { key: 'maxSpanCount', label: 'Max Span Count', kind: 'number', step: 1, operatorLabels: ['<=', '>'] },
  ...TIME_FILTER_DEFINITIONS,
];

const TRACE_TARGETS: Record<string, ClauseTarget> = {
  serviceName: { kind: 'field', param: 'serviceName' },
  touchesService: { kind: 'field', param: 'touchesService' },
  rootSpanName: { kind: 'field', param: 'rootSpanName' },
  status: { kind: 'field', param: 'status' },
  traceId: { kind: 'field', param: 'traceId' },
  minDurationMs: { kind: 'range', param: 'durationMs', eq: 'gte', neq: 'lt' },
  maxDurationMs: { kind: 'range', param: 'durationMs', eq: 'lte', neq: 'gt' },
  minSpanCount: { kind: 'range', param: 'spanCount', eq: 'gte', neq: 'lt' },
  maxSpanCount: { kind: 'range', param: 'spanCount', eq: 'lte', neq: 'gt' },
  ...TIME_CLAUSE_TARGETS,
};

export const TRACE_FILTER_KEYS = TRACE_FILTER_DEFINITIONS.map((definition) => definition.key);

export function traceQuery(clauses: FilterClause[]): StructuredQuery {
  return clausesToQuery(clauses, TRACE_TARGETS);
}

// The trace list shows the newest 100 traces (the size of the server's lists).
export const TRACE_LIST_LIMIT = 100;

// The query that finds the open trace again when the list no longer shows
// it: that trace id under the current clauses. Null when a trace id clause
// already rules it out.
export function traceStillShownQuery(clauses: FilterClause[], traceId: string): StructuredQuery | null {
  const q = traceQuery(clauses);
  const wanted = q.filters?.traceId;
  if (wanted !== undefined && wanted.toLowerCase() !== traceId.toLowerCase()) return null;
  return { ...q, filters: { ...q.filters, traceId }, limit: 1 };
}

const plural = (n: number) => `${formatCount(n)} trace${n === 1 ? '' : 's'}`;

// "100 of 118 traces" when the list shows only the newest of the stored
// traces; a filtered list knows only that there are more.
export function traceListSummary(list: { shown: number; filtered: boolean; total?: number; more?: boolean }): string {
  const { shown, filtered, total, more } = list;
  if (filtered) {
    return more ? `${formatCount(shown)} of more than ${plural(shown)} matching` : `${plural(shown)} matching`;
  }
  if (total !== undefined && total > shown) return `${formatCount(shown)} of ${plural(total)}`;
  return plural(shown);
}
