import { useEffect, useState } from 'react';
import { API_PATHS } from '../../api/endpoints';
import { errorText, getJson, isAbortError } from '../../api/restClient';
import { EmptyState } from '../../components/EmptyState';
import { DashboardPanel } from './DashboardPanel';
import { DEFAULT_WINDOW, TIME_WINDOWS, type TimeWindow } from './panelSeries';
import { gridColumns, gridPlacement } from './panelView';
import { isPreviewResponse, type PreviewDashboard, type PreviewResponse } from './previewTypes';
import './dashboards.css';

export const PREVIEW_REFRESH_MS = 5_000;

interface DashboardsViewProps {
  // Refreshes only while the tab is shown and live updates are not paused.
  active: boolean;
  paused: boolean;
}

async function loadPreview(signal: AbortSignal): Promise<PreviewResponse> {
  const value = await getJson<unknown>(API_PATHS.dashboardsPreview, signal);
  if (!isPreviewResponse(value)) throw new Error('The server returned an invalid dashboard preview.');
  return value;
}

async function loadOtlpHttpEndpoint(signal: AbortSignal): Promise<string | null> {
  const health = await getJson<{ endpoints?: { otlpHttp?: unknown } }>(API_PATHS.health, signal);
  const endpoint = health?.endpoints?.otlpHttp;
  return typeof endpoint === 'string' && endpoint !== '' ? endpoint : null;
}

function Dashboard({
  dashboard,
  timeWindow,
  nowMs,
  otlpHttpEndpoint,
}: {
  dashboard: PreviewDashboard;
  timeWindow: TimeWindow;
  nowMs: number;
  otlpHttpEndpoint: string | null;
}) {
  const columns = gridColumns(dashboard.panels.map((p) => p.layout));
  return (
    <section className="preview-dashboard" aria-label={dashboard.name}>
      <h3>{dashboard.name || 'Untitled dashboard'}</h3>
      {dashboard.description && <p className="muted small">{dashboard.description}</p>}
      <div className="dashboard-grid" style={{ gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}>
        {dashboard.panels.map((panel, i) => (
          <DashboardPanel
            key={i}
            panel={panel}
            placement={gridPlacement(panel.layout, columns)}
            timeWindow={timeWindow}
            nowMs={nowMs}
            otlpHttpEndpoint={otlpHttpEndpoint}
          />
        ))}
      </div>
    </section>
  );
}

export function DashboardsView({ active, paused }: DashboardsViewProps) {
  const [preview, setPreview] = useState<PreviewResponse | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [nowMs, setNowMs] = useState(() => Date.now());
  const [timeWindow, setTimeWindow] = useState<TimeWindow>(DEFAULT_WINDOW);
  const [otlpHttpEndpoint, setOtlpHttpEndpoint] = useState<string | null>(null);

  useEffect(() => {
    const controller = new AbortController();
    loadOtlpHttpEndpoint(controller.signal).then(setOtlpHttpEndpoint, () => setOtlpHttpEndpoint(null));
    return () => controller.abort();
  }, []);

  const refreshing = active && !paused;
  useEffect(() => {
    // Loaded when the view opens, then every 5 s while it is shown and live.
    if (!refreshing && preview !== null) return;
    let controller: AbortController | null = null;
    const load = () => {
      controller?.abort();
      const current = new AbortController();
      controller = current;
      loadPreview(current.signal).then(
        (value) => {
          setPreview(value);
          setError(null);
          setNowMs(Date.now());
        },
        (e: unknown) => {
          if (!isAbortError(e)) setError(errorText(e, 'Could not load the dashboard preview.'));
        },
      );
    };
    load();
    const timer = refreshing ? setInterval(load, PREVIEW_REFRESH_MS) : undefined;
    return () => {
      clearInterval(timer);
      controller?.abort();
    };
    // `preview` only decides whether the first load is still owed.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [refreshing]);

  return (
    <div className="view scroll">
      <div className="dashboards">
        <header className="dashboards-toolbar">
          <h2>Dashboard preview</h2>
          {preview?.available && (
            <span className="muted small">
              {preview.source}
              {preview.generatedAt ? ` · generated ${preview.generatedAt}` : ''} · an approximation from local metrics
            </span>
          )}
          <div className="segmented" role="group" aria-label="Time window">
            {TIME_WINDOWS.map((w) => (
              <button
                key={w.label}
                type="button"
                className={w === timeWindow ? 'selected' : undefined}
                aria-pressed={w === timeWindow}
                onClick={() => setTimeWindow(w)}
              >
                {w.label}
              </button>
            ))}
          </div>
        </header>
        {error && (
          <p className="error-text" role="alert">
            {error}
          </p>
        )}
        {preview === null && !error && <EmptyState title="Loading the dashboard preview…" role="status" />}
        {preview && !preview.available && (
          <EmptyState title="No dashboard preview" role="status">
            <p>{preview.message}</p>
          </EmptyState>
        )}
        {preview?.available &&
          preview.groups.map((group, gi) => (
            <section key={gi} className="preview-group" aria-label={group.name}>
              <h2>{group.name}</h2>
              {group.description && <p className="muted">{group.description}</p>}
              {group.dashboards.map((dashboard, di) => (
                <Dashboard
                  key={di}
                  dashboard={dashboard}
                  timeWindow={timeWindow}
                  nowMs={nowMs}
                  otlpHttpEndpoint={otlpHttpEndpoint}
                />
              ))}
            </section>
          ))}
      </div>
    </div>
  );
}
