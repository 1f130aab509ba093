import { EmptyState, FilteredListEmpty, GettingStarted } from '../../components/EmptyState';
import { VirtualList } from '../../components/VirtualList';
import { MetricFindingChip } from '../validation/FindingChip';
import type { MetricEntry } from './metricSeries';
import { formatCount } from '../../util/formatCount';
import './metricList.css';

interface MetricListProps {
  entries: MetricEntry[];
  selectedKey: string | null;
  onSelect(entry: MetricEntry): void;
  list: { isFiltered: boolean; isFiltering: boolean; filterError: string | null };
}

export function MetricList({ entries, selectedKey, onSelect, list }: MetricListProps) {
  const { isFiltered } = list;
  return (
    <div className="list-panel">
      <div className="list-header metric-row" aria-hidden="true">
        <span>Metric</span>
        <span>Service · Scope</span>
        <span className="num">Series</span>
      </div>
      <VirtualList
        items={entries}
        getKey={(entry) => entry.key}
        rowHeight={52}
        selectedKey={selectedKey}
        onSelect={onSelect}
        ariaLabel="Metrics"
        empty={
          <FilteredListEmpty list={list}>
            <EmptyState title={isFiltered ? 'No metrics match these filters' : 'No metrics yet'}>
              {!isFiltered && <GettingStarted what="metric data points" />}
            </EmptyState>
          </FilteredListEmpty>
        }
        renderRow={(entry) => (
          <div className="metric-row">
            <span className="cell-stack">
              <span className="with-finding-chip">
                <span className="cell-title mono" title={entry.name}>
                  {entry.name}
                </span>
                <MetricFindingChip name={entry.name} serviceName={entry.serviceName} />
              </span>
              <span className="metric-meta-line">
                <span className="tag">{entry.type}</span>
                {entry.unit && <span className="cell-sub mono">{entry.unit}</span>}
                <span className="cell-sub" title={entry.description}>
                  {entry.description || 'no description'}
                </span>
              </span>
            </span>
            <span className="cell-stack">
              <span className="cell-title-light" title={entry.serviceName}>
                {entry.serviceName}
              </span>
              <span className="cell-sub" title={entry.scopeName}>
                {entry.scopeName || '—'}
              </span>
            </span>
            <span className="num">{formatCount(entry.seriesCount)}</span>
          </div>
        )}
      />
    </div>
  );
}
