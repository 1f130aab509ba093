import { useCallback, useMemo, useState } from 'react';
import { EmptyState } from '../../components/EmptyState';
import { Segmented } from '../../components/Segmented';
import { seriesColor } from '../../util/palette';
import { useDarkScheme } from '../../util/useColorScheme';
import { formatNumber, parseTimeMs } from '../../util/time';
import { MetricFindings } from '../validation/FindingChip';
import { MetricChart, type ChartLine, type ChartStyle } from './MetricChart';
import { MetricPointDetails } from './MetricPointDetails';
import { seriesLabel, type MetricEntry, type MetricSeries } from './metricSeries';
import {
  PERCENTILES,
  TIME_RANGES,
  counterRate,
  histogramPercentiles,
  isCounter,
  isHistogram,
  withinRange,
  type TimeRangeKey,
  type ValueMode,
} from './metricTransforms';
import { formatWithUnit, unitLabel } from './metricUnits';
import './metrics.css';

export const CHART_STYLES: ChartStyle[] = ['line', 'bar', 'area'];
const CHART_STYLE_OPTIONS = CHART_STYLES.map((value) => ({ value, label: value[0].toUpperCase() + value.slice(1) }));

interface MetricDetailProps {
  entry: MetricEntry;
  style: ChartStyle;
  onStyleChange(style: ChartStyle): void;
}

// The lines to draw for the chosen mode: each series as received, each
// counter series as its rate, or the percentiles of the chosen histogram
// series.
function chartLines(series: MetricSeries[], mode: ValueMode, percentileSeries: MetricSeries | undefined): ChartLine[] {
  if (mode === 'percentiles' && percentileSeries) {
    const rows = histogramPercentiles(percentileSeries.dataPoints);
    return PERCENTILES.map(({ label }, i) => ({
      key: `${percentileSeries.key}|${label}`,
      label,
      colorIndex: i,
      points: rows.flatMap((row) => (row.values[i] === null ? [] : [{ timeMs: row.timeMs, value: row.values[i]! }])),
    }));
  }
  return series.map((s, index) => ({
    key: s.key,
    label: seriesLabel(s),
    colorIndex: index,
    points: mode === 'rate' ? counterRate(s.dataPoints) : s.points,
  }));
}

export function MetricDetail({ entry, style, onStyleChange }: MetricDetailProps) {
  const first = entry.series[0];
  const counter = first !== undefined && isCounter(first);
  const histogram = first !== undefined && isHistogram(first);
  const [mode, setMode] = useState<ValueMode>(counter ? 'rate' : 'value');
  const [range, setRange] = useState<TimeRangeKey>('all');
  const [selectedSeriesKey, setSelectedSeriesKey] = useState<string | null>(null);
  const selectedSeries = entry.series.find((s) => s.key === selectedSeriesKey) ?? first;
  const dark = useDarkScheme();
  const toggleSeries = useCallback(
    (key: string) => setSelectedSeriesKey((current) => (current === key ? null : key)),
    [],
  );

  const effectiveMode: ValueMode = (mode === 'rate' && !counter) || (mode === 'percentiles' && !histogram) ? 'value' : mode;
  const perSecond = effectiveMode === 'rate';
  const lines = useMemo(() => {
    const all = chartLines(entry.series, effectiveMode, selectedSeries);
    const rangeMs = TIME_RANGES.find((r) => r.key === range)?.ms ?? Infinity;
    const newest = Math.max(...entry.series.flatMap((s) => s.dataPoints.map((p) => parseTimeMs(p.timeUnixNano))));
    return all.map((line) => ({ ...line, points: withinRange(line.points, (p) => p.timeMs, rangeMs, newest) }));
  }, [entry.series, effectiveMode, selectedSeries, range]);
  const hasPoints = lines.some((line) => line.points.length > 0);

  const modes: { value: ValueMode; label: string }[] = counter
    ? [
        { value: 'rate', label: 'Rate /s' },
        { value: 'value', label: 'Total' },
      ]
    : histogram
      ? [
          { value: 'value', label: 'Mean' },
          { value: 'percentiles', label: 'p50 · p95 · p99' },
        ]
      : [];

  return (
    <section className="metric-detail" aria-label={`Metric ${entry.name}`}>
      <header className="detail-header">
        <div>
          <h2 className="mono">{entry.name}</h2>
          <p className="muted small">
            {entry.description || 'No description'} · <span className="tag">{entry.type}</span>
            {entry.unit && (
              <>
                {' '}
                · unit <code>{entry.unit}</code>
                {unitLabel(entry.unit) !== entry.unit && ` (${unitLabel(entry.unit)})`}
              </>
            )}{' '}
            · {entry.serviceName}
            {entry.scopeName && <> · {entry.scopeName}</>}
          </p>
          <p className="muted small">
            {formatNumber(entry.seriesCount)} series · {formatNumber(entry.dataPointCount)} data points received
            {entry.series.length < entry.seriesCount && ` · ${entry.series.length} charted`}
          </p>
        </div>
        <div className="metric-controls">
          {modes.length > 0 && <Segmented<ValueMode> label="Values shown" options={modes} value={effectiveMode} onChange={setMode} />}
          <label className="metric-range">
            <span className="visually-hidden">Time range</span>
            <select className="text-input" value={range} onChange={(event) => setRange(event.target.value as TimeRangeKey)}>
              {TIME_RANGES.map((r) => (
                <option key={r.key} value={r.key}>
                  {r.label}
                </option>
              ))}
            </select>
          </label>
          <Segmented label="Chart style" options={CHART_STYLE_OPTIONS} value={style} onChange={onStyleChange} />
        </div>
      </header>
      <MetricFindings name={entry.name} serviceName={entry.serviceName} />
      {entry.series.length === 0 ? (
        <EmptyState title="No data points kept for this metric" />
      ) : (
        <>
          {effectiveMode === 'percentiles' && selectedSeries && (
            <p className="muted small metric-note">
              Percentiles of {seriesLabel(selectedSeries)}, estimated from its buckets for each reporting interval.
              Choose another series below to see its percentiles.
            </p>
          )}
          {effectiveMode === 'rate' && (
            <p className="muted small metric-note">Increase per second between reports; a restarted counter counts from zero.</p>
          )}
          {hasPoints ? (
            <MetricChart lines={lines} unit={entry.unit} perSecond={perSecond} style={style} selectedKey={effectiveMode === 'percentiles' ? null : selectedSeriesKey} />
          ) : (
            <EmptyState title="Nothing to chart in this range">
              <p>{perSecond ? 'A rate needs two reports of the counter.' : 'Choose a longer time range.'}</p>
            </EmptyState>
          )}
          <ul className="series-legend" aria-label="Series">
            {entry.series.map((series, index) => {
              const rate = effectiveMode === 'rate' ? counterRate(series.dataPoints).at(-1)?.value : undefined;
              return (
                <li key={series.key}>
                  <button
                    type="button"
                    aria-pressed={series.key === selectedSeries?.key && selectedSeriesKey !== null}
                    className={series.key === selectedSeries?.key ? 'selected' : undefined}
                    title={series.key}
                    onClick={() => toggleSeries(series.key)}
                  >
                    <span className="legend-swatch" style={{ background: seriesColor(index, dark) }} />
                    <span className="legend-label">{seriesLabel(series)}</span>
                    <span className="legend-value">
                      {effectiveMode === 'rate'
                        ? formatWithUnit(rate ?? null, entry.unit, { perSecond: true })
                        : formatWithUnit(series.latestValue, entry.unit)}
                    </span>
                  </button>
                </li>
              );
            })}
          </ul>
          {selectedSeries && <MetricPointDetails series={selectedSeries} unit={entry.unit} />}
        </>
      )}
    </section>
  );
}
