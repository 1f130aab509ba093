import { useCallback, useEffect, useMemo, useState } from 'react';
import { fetchMetrics } from '../../api/endpoints';
import { EmptyState } from '../../components/EmptyState';
import { FilterBar } from '../../filters/FilterBar';
import type { FilterClause } from '../../filters/types';
import type { MetricGroup } from '../../telemetry/types';
import { seriesColor } from '../../util/palette';
import { useDarkScheme } from '../../util/useColorScheme';
import { formatNumber } from '../../util/time';
import { serverSuggestionSource } from '../suggestions';
import { useServerFilteredList } from '../useServerFilteredList';
import { MetricFindings } from '../validation/FindingChip';
import { MetricChart, type ChartStyle } from './MetricChart';
import { METRIC_FILTER_DEFINITIONS, metricQuery } from './metricFilters';
import { MetricList } from './MetricList';
import { MetricPointDetails } from './MetricPointDetails';
import { buildMetricEntries, seriesLabel, type MetricEntry } from './metricSeries';

const queryMetrics = (clauses: FilterClause[], signal: AbortSignal) => fetchMetrics(metricQuery(clauses), signal);
const CHART_STYLES: ChartStyle[] = ['line', 'bar', 'area'];

export function MetricsView({ liveMetrics }: { liveMetrics: MetricGroup[] }) {
  const [clauses, setClauses] = useState<FilterClause[]>([]);
  const list = useServerFilteredList(clauses, liveMetrics, queryMetrics, 'Failed to filter metrics');
  const suggest = useMemo(
    () => serverSuggestionSource('metricFilterValues', metricQuery, clauses, METRIC_FILTER_DEFINITIONS),
    [clauses],
  );
  const entries = useMemo(() => buildMetricEntries(list.items), [list.items]);
  const [selectedKey, setSelectedKey] = useState<string | null>(null);
  const selected = entries.find((entry) => entry.key === selectedKey) ?? null;

  // Open the first metric so the chart is never an empty frame.
  useEffect(() => {
    if (!selected && entries.length > 0) setSelectedKey(entries[0].key);
  }, [selected, entries]);

  const count = entries.length;
  return (
    <div className="view">
      <FilterBar
        label="Metric filters"
        definitions={METRIC_FILTER_DEFINITIONS}
        clauses={clauses}
        onChange={setClauses}
        suggest={suggest}
        busy={list.isFiltering}
        summary={list.filterError ? undefined : `${count.toLocaleString('en-US')} metric${count === 1 ? '' : 's'}${list.isFiltered ? ' matching' : ''}`}
      />
      <div className="view-body split">
        <MetricList
          entries={entries}
          selectedKey={selected?.key ?? null}
          onSelect={(entry) => setSelectedKey(entry.key)}
          list={list}
        />
        <div className="detail-pane">
          {selected ? (
            <MetricDetail key={selected.key} entry={selected} />
          ) : (
            <EmptyState title="Select a metric">
              <p>Its series are charted here with the latest data point.</p>
            </EmptyState>
          )}
        </div>
      </div>
    </div>
  );
}

function MetricDetail({ entry }: { entry: MetricEntry }) {
  const [style, setStyle] = useState<ChartStyle>('line');
  const [selectedSeriesKey, setSelectedSeriesKey] = useState<string | null>(null);
  const selectedSeries = entry.series.find((s) => s.key === selectedSeriesKey) ?? entry.series[0];
  const dark = useDarkScheme();
  const toggleSeries = useCallback(
    (key: string) => setSelectedSeriesKey((current) => (current === key ? null : key)),
    [],
  );

  return (
    <section className="metric-detail" aria-label={`Metric ${entry.name}`}>
      <header className="detail-header">
        <div>
          <h2 className="mono">{entry.name}</h2>
          <p className="muted small">
            {entry.description || 'No description'} · <span className="tag">{entry.type}</span>
            {entry.unit && <> · unit <code>{entry.unit}</code></>} · {entry.serviceName}
            {entry.scopeName && <> · {entry.scopeName}</>}
          </p>
          <p className="muted small">
            {formatNumber(entry.seriesCount)} series · {formatNumber(entry.dataPointCount)} data points received
            {entry.series.length < entry.seriesCount && ` · ${entry.series.length} charted`}
          </p>
        </div>
        <div className="segmented" role="radiogroup" aria-label="Chart style">
          {CHART_STYLES.map((candidate) => (
            <button
              key={candidate}
              type="button"
              role="radio"
              aria-checked={style === candidate}
              className={style === candidate ? 'selected' : undefined}
              onClick={() => setStyle(candidate)}
            >
              {candidate[0].toUpperCase() + candidate.slice(1)}
            </button>
          ))}
        </div>
      </header>
      <MetricFindings name={entry.name} serviceName={entry.serviceName} />
      {entry.series.length === 0 ? (
        <EmptyState title="No data points kept for this metric" />
      ) : (
        <>
          <MetricChart series={entry.series} unit={entry.unit} style={style} selectedKey={selectedSeriesKey} />
          <ul className="series-legend" aria-label="Series">
            {entry.series.map((series, index) => (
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
                    {formatNumber(series.latestValue, 4)}
                    {entry.unit ? ` ${entry.unit}` : ''}
                  </span>
                </button>
              </li>
            ))}
          </ul>
          {selectedSeries && <MetricPointDetails series={selectedSeries} unit={entry.unit} />}
        </>
      )}
    </section>
  );
}
