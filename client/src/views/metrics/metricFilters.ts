import { clausesToQuery, fieldTargets } from '../../filters/clauseMapping';
import type { FilterClause, FilterDefinition } from '../../filters/types';
import type { StructuredQuery } from '../../api/queryString';

export const METRIC_FILTER_DEFINITIONS: FilterDefinition[] = [
  { key: 'metricName', label: 'Metric name', kind: 'text', suggestible: true },
  { key: 'serviceName', label: 'Service', kind: 'text', suggestible: true },
  { key: 'scopeName', label: 'Scope', kind: 'text', suggestible: true },
];

const METRIC_TARGETS = fieldTargets(['metricName', 'serviceName', 'scopeName']);

export function metricQuery(clauses: FilterClause[]): StructuredQuery {
  return clausesToQuery(clauses, METRIC_TARGETS);
}
