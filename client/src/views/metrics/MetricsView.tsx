import { useMemo, useState } from 'react';
import { fetchMetrics } from '../../api/endpoints';
import { EmptyState } from '../../components/EmptyState';
import { FilterBar } from '../../filters/FilterBar';
import type { FilterClause } from '../../filters/types';
import type { MetricGroup } from '../../telemetry/types';
import { serverSuggestionSource } from '../suggestions';
import { useServerFilteredList } from '../useServerFilteredList';
import type { ChartStyle } from './MetricChart';
import { CHART_STYLES, MetricDetail } from './MetricDetail';
import { useUrlParam } from '../../app/urlState';
import { METRIC_FILTER_DEFINITIONS, metricQuery } from './metricFilters';
import { MetricList } from './MetricList';
import { buildMetricEntries } from './metricSeries';
import { formatCount } from '../../util/formatCount';

const queryMetrics = (clauses: FilterClause[], signal: AbortSignal) => fetchMetrics(metricQuery(clauses), signal);

export function MetricsView({ liveMetrics }: { liveMetrics: MetricGroup[] }) {
  const [clauses, setClauses] = useState<FilterClause[]>([]);
  const list = useServerFilteredList(clauses, liveMetrics, queryMetrics, 'Failed to filter metrics');
  const suggest = useMemo(
    () => serverSuggestionSource('metricFilterValues', metricQuery, clauses, METRIC_FILTER_DEFINITIONS),
    [clauses],
  );
  const entries = useMemo(() => buildMetricEntries(list.items), [list.items]);
  // The chosen metric and chart style live in the address (Back returns to
  // the previous metric; a shared link opens the same chart).
  const [selectedKey, setSelectedKey] = useUrlParam('metric');
  const [styleParam, setStyleParam] = useUrlParam('chart');
  const chartStyle: ChartStyle = CHART_STYLES.includes(styleParam as ChartStyle) ? (styleParam as ChartStyle) : 'line';
  // Without a choice (or with one no longer held) the first metric is
  // shown, so the chart is never an empty frame.
  const selected = entries.find((entry) => entry.key === selectedKey) ?? entries[0] ?? null;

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
        summary={list.filterError ? undefined : `${formatCount(count)} metric${count === 1 ? '' : 's'}${list.isFiltered ? ' matching' : ''}`}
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
            <MetricDetail key={selected.key} entry={selected} style={chartStyle} onStyleChange={(next) => setStyleParam(next, 'replace')} />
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
