import type { Stats } from '../telemetry/types';

export type TabId =
  | 'overview'
  | 'metrics'
  | 'traces'
  | 'logs'
  | 'services'
  | 'validation'
  | 'dashboards'
  | 'cloud';

export interface TabDefinition {
  id: TabId;
  label: string;
}

// Tab-bar order; the digit shortcuts 1 to 8 follow it.
export const TABS: readonly TabDefinition[] = [
  { id: 'overview', label: 'Overview' },
  { id: 'metrics', label: 'Metrics' },
  { id: 'traces', label: 'Traces' },
  { id: 'logs', label: 'Logs' },
  { id: 'services', label: 'Services' },
  { id: 'validation', label: 'Validation' },
  { id: 'dashboards', label: 'Dashboards' },
  { id: 'cloud', label: 'Cloud' },
];

export function isTabId(value: string | null): value is TabId {
  return TABS.some((tab) => tab.id === value);
}

export function initialTab(search: string): TabId {
  const requested = new URLSearchParams(search).get('tab');
  return isTabId(requested) ? requested : 'overview';
}

export interface TabBadge {
  count: number;
  tone: 'count' | 'warning';
  ariaLabel: string;
}

const NOUNS: Partial<Record<TabId, [string, string]>> = {
  metrics: ['metric name', 'metric names'],
  traces: ['trace', 'traces'],
  logs: ['log', 'logs'],
  services: ['service', 'services'],
  validation: ['issue', 'issues'],
};

export function tabBadge(tab: TabDefinition, stats: Stats | null, issueCount: number): TabBadge | null {
  let count: number;
  switch (tab.id) {
    case 'metrics':
      count = stats?.metricNameCount ?? 0;
      break;
    case 'traces':
      count = stats?.traceCount ?? 0;
      break;
    case 'logs':
      count = stats?.logCount ?? 0;
      break;
    case 'services':
      count = stats?.serviceNames.length ?? 0;
      break;
    case 'validation':
      count = issueCount;
      break;
    default:
      return null;
  }
  if (count <= 0) return null;
  const [singular, plural] = NOUNS[tab.id]!;
  return {
    count,
    tone: tab.id === 'validation' ? 'warning' : 'count',
    ariaLabel: `${tab.label}, ${count} ${count === 1 ? singular : plural}`,
  };
}
