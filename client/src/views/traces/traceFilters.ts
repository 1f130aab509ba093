import { TIME_CLAUSE_TARGETS, clausesToQuery, type ClauseTarget } from '../../filters/clauseMapping';
import type { FilterClause, FilterDefinition } from '../../filters/types';
import type { StructuredQuery } from '../../api/queryString';

export const TIME_FILTER_DEFINITIONS: FilterDefinition[] = [
  { key: 'timeFrom', label: 'Start from', kind: 'datetime', operatorLabels: ['>=', '<'] },
  { key: 'timeTo', label: 'Start to', kind: 'datetime', operatorLabels: ['<=', '>'] },
];

export const TRACE_FILTER_DEFINITIONS: FilterDefinition[] = [
  { key: 'serviceName', label: 'Service', kind: 'text', suggestible: true },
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
  rootSpanName: { kind: 'field', param: 'rootSpanName' },
  status: { kind: 'field', param: 'status' },
  traceId: { kind: 'field', param: 'traceId' },
  minDurationMs: { kind: 'range', param: 'durationMs', eq: 'gte', neq: 'lt' },
  maxDurationMs: { kind: 'range', param: 'durationMs', eq: 'lte', neq: 'gt' },
  minSpanCount: { kind: 'range', param: 'spanCount', eq: 'gte', neq: 'lt' },
  maxSpanCount: { kind: 'range', param: 'spanCount', eq: 'lte', neq: 'gt' },
  ...TIME_CLAUSE_TARGETS,
};

export function traceQuery(clauses: FilterClause[]): StructuredQuery {
  return clausesToQuery(clauses, TRACE_TARGETS);
}
