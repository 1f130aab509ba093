// Display texts and grid placement of preview panels.
import type { PanelLayout, PreviewPanel } from './previewTypes';

const CHART_TYPE_LABELS: Record<string, string> = {
  time_series: 'Time series',
  single_value: 'Single value',
  list: 'List',
  heatmap: 'Heatmap',
  table: 'Table',
  text: 'Text',
  event: 'Event feed',
};

export function chartTypeLabel(chartType: string): string {
  return CHART_TYPE_LABELS[chartType] ?? (chartType || 'Chart');
}

export interface FilterChip {
  kind: 'filter' | 'negated' | 'ignored';
  text: string;
}

export function filterChips(panel: PreviewPanel): FilterChip[] {
  const q = panel.query;
  if (!q) return [];
  const chips: FilterChip[] = [];
  for (const [key, values] of Object.entries(q.filters ?? {})) chips.push({ kind: 'filter', text: `${key} = ${values.join(', ')}` });
  for (const [key, values] of Object.entries(q.negatedFilters ?? {})) {
    chips.push({ kind: 'negated', text: `${key} ≠ ${values.join(', ')}` });
  }
  for (const key of q.ignoredFilters ?? []) chips.push({ kind: 'ignored', text: `${key} (not applied)` });
  return chips;
}

// "Emit it to 127.0.0.1:4318 to preview this panel." from the OTLP/HTTP base
// URL of the health answer.
export function emitHint(otlpHttpEndpoint: string | null | undefined): string {
  const hostPort = (otlpHttpEndpoint ?? '').trim().replace(/^[a-z][a-z0-9+.-]*:\/\//i, '').replace(/\/+$/, '');
  return hostPort
    ? `Emit it to ${hostPort} to preview this panel.`
    : "Emit it to this collector's OTLP endpoint to preview this panel.";
}

// Grid placement of the panels of one dashboard: layout columns and rows
// (counted from 0) become grid lines; the grid is as wide as the widest row
// needs, at least 12 columns. Panels without a usable size take half a row.
export interface GridPlacement {
  gridColumn: string;
  gridRow: string;
}

export function gridColumns(layouts: PanelLayout[]): number {
  return Math.max(12, ...layouts.map((l) => Math.max(0, l.column) + Math.max(1, l.width || 6)));
}

export function gridPlacement(layout: PanelLayout | undefined, columns: number): GridPlacement {
  const width = Math.min(columns, Math.max(1, layout?.width || 6));
  const height = Math.max(1, layout?.height || 2);
  const column = Math.min(Math.max(0, layout?.column ?? 0), columns - width);
  const row = Math.max(0, layout?.row ?? 0);
  return { gridColumn: `${column + 1} / span ${width}`, gridRow: `${row + 1} / span ${height}` };
}
