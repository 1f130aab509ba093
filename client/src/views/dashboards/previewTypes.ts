// The dashboard preview the server builds (GET /api/dashboards/preview).
import type { MetricGroup } from '../../telemetry/types';

export interface PanelLayout {
  column: number;
  row: number;
  width: number;
  height: number;
}

export interface ParsedQuery {
  metricName?: string;
  filters?: Record<string, string[]>;
  negatedFilters?: Record<string, string[]>;
  ignoredFilters?: string[];
  aggregation?: string;
  percentile?: number;
  parseError?: string;
}

export interface PreviewPanel {
  label: string;
  title: string;
  chartType: string;
  layout: PanelLayout;
  text?: string;
  query?: ParsedQuery;
  matched: boolean;
  metrics?: MetricGroup[];
  truncated?: boolean;
}

export interface PreviewDashboard {
  name: string;
  description?: string;
  panels: PreviewPanel[];
}

export interface PreviewGroup {
  name: string;
  description?: string;
  dashboards: PreviewDashboard[];
}

export interface PreviewResponse {
  available: boolean;
  approximate: boolean;
  source: string;
  generatedAt?: string;
  message?: string;
  groups: PreviewGroup[];
}

export function isPreviewResponse(value: unknown): value is PreviewResponse {
  if (typeof value !== 'object' || value === null) return false;
  const r = value as Record<string, unknown>;
  return typeof r.available === 'boolean' && typeof r.source === 'string' && Array.isArray(r.groups);
}
