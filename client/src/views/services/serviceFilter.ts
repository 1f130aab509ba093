import type { FilterClause, FilterDefinition } from '../../filters/types';
import type { ServiceStats } from '../../telemetry/types';

export const SERVICE_FILTER_DEFINITIONS: FilterDefinition[] = [
  { key: 'serviceName', label: 'Service', kind: 'text', suggestible: true },
];

// Services are few, so their filter runs in the browser with the server's
// text semantics: case-insensitive equality.
export function filterServices<Row extends ServiceStats>(rows: Row[], clauses: FilterClause[]): Row[] {
  const clause = clauses.find((c) => c.key === 'serviceName');
  if (!clause || clause.value === '') return rows;
  const wanted = clause.value.toLowerCase();
  return rows.filter((row) => (row.name.toLowerCase() === wanted) === (clause.op === 'eq'));
}

export function localServiceSuggestions(rows: ServiceStats[], prefix: string): string[] {
  const needle = prefix.trim().toLowerCase();
  return rows
    .map((row) => row.name)
    .filter((name) => name.toLowerCase().startsWith(needle))
    .sort((a, b) => a.toLowerCase().localeCompare(b.toLowerCase()))
    .slice(0, 20);
}
