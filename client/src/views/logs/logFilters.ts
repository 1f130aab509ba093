import { TIME_CLAUSE_TARGETS, clausesToQuery, fieldTargets } from '../../filters/clauseMapping';
import type { FilterClause, FilterDefinition } from '../../filters/types';
import type { StructuredQuery } from '../../api/queryString';
import { TIME_FILTER_DEFINITIONS } from '../traces/traceFilters';

export const LOG_FILTER_DEFINITIONS: FilterDefinition[] = [
  { key: 'serviceName', label: 'Service', kind: 'text', suggestible: true },
  { key: 'severityDisplay', label: 'Severity', kind: 'text', suggestible: true },
  { key: 'bodyContains', label: 'Message', kind: 'text', operatorLabels: ['contains', 'excludes'] },
  { key: 'traceId', label: 'Trace ID', kind: 'text' },
  { key: 'spanId', label: 'Span ID', kind: 'text' },
  { key: 'scopeName', label: 'Scope', kind: 'text', suggestible: true },
  ...TIME_FILTER_DEFINITIONS.map((def) => ({ ...def, label: def.key === 'timeFrom' ? 'Time from' : 'Time to' })),
];

export const LOG_FILTER_KEYS = LOG_FILTER_DEFINITIONS.map((definition) => definition.key);

const LOG_TARGETS = {
  ...fieldTargets(['serviceName', 'severityDisplay', 'bodyContains', 'traceId', 'spanId', 'scopeName']),
  ...TIME_CLAUSE_TARGETS,
};

export function logQuery(clauses: FilterClause[]): StructuredQuery {
  return clausesToQuery(clauses, LOG_TARGETS);
}
