// The server routes the explorer calls, one function each.
import { COMPACT_TRACE_QUERY, expandCompactTraceDetail, type CompactTraceDetail } from './compactTraceDetail';
import { buildQueryString, buildSuggestionQueryString, type StructuredQuery } from './queryString';
import { getJson, getList, postJson } from './restClient';
import { normalizeStats } from '../telemetry/applyUpdate';
import type {
  LogRecord,
  MetricGroup,
  ServiceStats,
  Stats,
  TraceDetail,
  TraceSummary,
  ValidationSummary,
} from '../telemetry/types';

export const API_PATHS = {
  traces: '/api/query/traces',
  traceFilterValues: '/api/query/traces/filter-values',
  metrics: '/api/query/metrics',
  metricFilterValues: '/api/query/metrics/filter-values',
  logs: '/api/query/logs',
  logFilterValues: '/api/query/logs/filter-values',
  stats: '/api/query/stats',
  serviceStats: '/api/query/stats/services',
  validationSummary: '/api/query/validation/summary',
  validationLatest: '/api/query/validation/latest',
  validationRun: '/api/validation/run',
  dashboardsPreview: '/api/dashboards/preview',
  auditScore: '/api/audit/score',
  auditReport: '/api/audit/report',
  health: '/api/health',
  cloudExport: '/api/brevane/export',
  cloudExportForget: '/api/brevane/export/forget',
  cloudExportEnabled: '/api/brevane/export/enabled',
  cloudBrowserSession: '/api/brevane/export/browser/session',
  liveUpdates: '/api/ws',
} as const;

export function traceDetailPath(traceId: string): string {
  return `${API_PATHS.traces}/${encodeURIComponent(traceId)}`;
}

export const fetchTraces = (q: StructuredQuery, signal?: AbortSignal) =>
  getList<TraceSummary>(API_PATHS.traces + buildQueryString(q), signal);

// Asks for the compact form, which is made whole again here.
export const fetchTraceDetail = async (traceId: string, signal?: AbortSignal): Promise<TraceDetail> =>
  expandCompactTraceDetail(await getJson<CompactTraceDetail>(traceDetailPath(traceId) + COMPACT_TRACE_QUERY, signal));

export const fetchMetrics = (q: StructuredQuery, signal?: AbortSignal) =>
  getList<MetricGroup>(API_PATHS.metrics + buildQueryString(q), signal);

export const fetchLogs = (q: StructuredQuery, signal?: AbortSignal) =>
  getList<LogRecord>(API_PATHS.logs + buildQueryString(q), signal);

export type SuggestionRoute = 'traceFilterValues' | 'metricFilterValues' | 'logFilterValues';

export const fetchSuggestions = (
  route: SuggestionRoute,
  q: StructuredQuery,
  field: string,
  prefix: string,
  signal?: AbortSignal,
) => getList<string>(API_PATHS[route] + buildSuggestionQueryString(q, field, prefix), signal);

export async function fetchStats(signal?: AbortSignal): Promise<Stats | null> {
  return normalizeStats(await getJson<unknown>(API_PATHS.stats, signal));
}

export const fetchServiceStats = (signal?: AbortSignal) => getList<ServiceStats>(API_PATHS.serviceStats, signal);

export const fetchValidationSummary = (signal?: AbortSignal) =>
  getJson<ValidationSummary>(API_PATHS.validationSummary, signal);

export const fetchValidationLatest = (signal?: AbortSignal) => getJson<unknown>(API_PATHS.validationLatest, signal);

// Starts a validation run, or joins the one under way; answers the summary.
export const runValidation = (signal?: AbortSignal) =>
  postJson<ValidationSummary>(API_PATHS.validationRun, undefined, {}, signal);
