// The views other than Traces, each in a bundle of its own that is fetched
// the first time its tab is shown: the page's first script stays small, so
// the Traces view (and its data requests) start sooner.
import { lazy } from 'react';

export const CloudView = lazy(() => import('../views/cloud/CloudView').then((m) => ({ default: m.CloudView })));
export const DashboardsView = lazy(() =>
  import('../views/dashboards/DashboardsView').then((m) => ({ default: m.DashboardsView })),
);
export const LogsView = lazy(() => import('../views/logs/LogsView').then((m) => ({ default: m.LogsView })));
export const MetricsView = lazy(() => import('../views/metrics/MetricsView').then((m) => ({ default: m.MetricsView })));
export const OverviewView = lazy(() =>
  import('../views/overview/OverviewView').then((m) => ({ default: m.OverviewView })),
);
export const ServicesView = lazy(() =>
  import('../views/services/ServicesView').then((m) => ({ default: m.ServicesView })),
);
export const ValidationView = lazy(() =>
  import('../views/validation/ValidationView').then((m) => ({ default: m.ValidationView })),
);
