import { useMemo } from 'react';
import { formatNumber } from '../../util/time';
import { seriesColor } from '../../util/palette';
import { useDarkScheme } from '../../util/useColorScheme';
import { PanelChart } from './PanelChart';
import { LATEST_VALUE_CHARTS, panelSeries, type PanelSeries, type TimeWindow } from './panelSeries';
import { chartTypeLabel, emitHint, filterChips, type GridPlacement } from './panelView';
import type { PreviewPanel } from './previewTypes';

interface DashboardPanelProps {
  panel: PreviewPanel;
  placement: GridPlacement;
  timeWindow: TimeWindow;
  nowMs: number;
  otlpHttpEndpoint: string | null;
}

function latest(s: PanelSeries): number {
  return s.points[s.points.length - 1].value;
}

function LatestValues({ series, chartType }: { series: PanelSeries[]; chartType: string }) {
  const dark = useDarkScheme();
  if (chartType === 'single_value') {
    const first = series[0];
    return (
      <div className="panel-single-value">
        <span className="panel-big-number">{formatNumber(latest(first), 3)}</span>
        {first.unit && <span className="muted"> {first.unit}</span>}
        {series.length > 1 && <p className="muted small">and {series.length - 1} more series</p>}
      </div>
    );
  }
  return (
    <table className="kv-table panel-values">
      <tbody>
        {series.map((s, i) => (
          <tr key={s.key}>
            <th scope="row">
              <span className="legend-swatch" style={{ background: seriesColor(i, dark) }} />
              {s.label}
            </th>
            <td className="num">
              {formatNumber(latest(s), 3)}
              {s.unit ? ` ${s.unit}` : ''}
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export function DashboardPanel({ panel, placement, timeWindow, nowMs, otlpHttpEndpoint }: DashboardPanelProps) {
  const data = useMemo(
    () => panelSeries(panel.metrics ?? [], panel.query, panel.chartType, timeWindow.ms, nowMs),
    [panel, timeWindow, nowMs],
  );
  const chips = filterChips(panel);
  const isText = panel.chartType === 'text' || panel.chartType === 'event';
  const truncated = Boolean(panel.truncated) || data.truncated;
  const metricName = panel.query?.metricName;

  let body;
  if (isText) {
    body = <p className="panel-text">{panel.text || <span className="muted">No text.</span>}</p>;
  } else if (panel.query?.parseError) {
    body = (
      <p className="muted">
        This chart cannot be previewed: {panel.query.parseError}.
      </p>
    );
  } else if (!panel.matched) {
    body = (
      <div className="panel-hint">
        <p>
          No local data for <span className="mono">{metricName}</span>.
        </p>
        <p className="muted">{emitHint(otlpHttpEndpoint)}</p>
      </div>
    );
  } else if (data.series.length === 0) {
    body = <p className="muted">No points to draw in the last {timeWindow.label}.</p>;
  } else if (LATEST_VALUE_CHARTS.has(panel.chartType)) {
    body = <LatestValues series={data.series} chartType={panel.chartType} />;
  } else {
    body = <PanelChart series={data.series} title={panel.title || panel.label} />;
  }

  return (
    <article className="dashboard-panel" style={placement} aria-label={panel.title || panel.label || 'Panel'}>
      <header className="dashboard-panel-header">
        <h4>{panel.title || panel.label || 'Untitled'}</h4>
        <span className="tag">{chartTypeLabel(panel.chartType)}</span>
        {truncated && (
          <span className="tag panel-truncated" title="Not every local point or series is drawn">
            Truncated
          </span>
        )}
      </header>
      {(metricName || chips.length > 0) && (
        <ul className="filter-chips panel-chips" aria-label="Filters">
          {metricName && <li className="panel-chip panel-chip-metric mono">{metricName}</li>}
          {panel.query?.aggregation && (
            <li className="panel-chip">
              {panel.query.aggregation}
              {panel.query.percentile !== undefined ? ` p${panel.query.percentile}` : ''}
            </li>
          )}
          {chips.map((chip) => (
            <li key={chip.kind + chip.text} className={`panel-chip panel-chip-${chip.kind}`}>
              {chip.text}
            </li>
          ))}
        </ul>
      )}
      <div className="dashboard-panel-body">{body}</div>
    </article>
  );
}
