import { EmptyState, FilteredListEmpty, GettingStarted } from '../../components/EmptyState';
import { VirtualList } from '../../components/VirtualList';
import type { TraceSummary } from '../../telemetry/types';
import { serviceColor } from '../../util/serviceColor';
import { formatClockTime, formatDurationMs } from '../../util/time';
import { useDarkScheme } from '../../util/useColorScheme';
import { TraceFindingChip } from '../validation/FindingChip';
import { durationBarPercent, type TraceSort, type TraceSortKey } from './traceListOrder';
import { formatCount } from '../../util/formatCount';
import './traceList.css';

const STATUS_LABELS: Record<string, string> = { ok: 'OK', error: 'Error', mixed: 'Mixed', unset: 'Unset' };

// Every service the trace touches; servers that do not send the full list
// leave the services of the previewed spans.
export function traceServices(trace: TraceSummary): string[] {
  if (trace.serviceNames) return trace.serviceNames;
  const names: string[] = [];
  for (const span of trace.spans ?? []) {
    const name = span.serviceName || trace.serviceName || '';
    if (name && !names.includes(name)) names.push(name);
  }
  return names;
}

function ServiceChips({ trace, dark }: { trace: TraceSummary; dark: boolean }) {
  const names = traceServices(trace);
  const shown = names.slice(0, 3);
  return (
    <span className="service-chips" title={names.join(', ')}>
      {shown.map((name) => (
        <span key={name} className="service-chip" style={{ color: serviceColor(name, dark), borderColor: serviceColor(name, dark) }}>
          {name}
        </span>
      ))}
      {names.length > shown.length && <span className="muted small">+{names.length - shown.length}</span>}
    </span>
  );
}

// A trace whose spans set no status gets no badge: "unset" is the normal case.
export function TraceStatusBadge({ status }: { status: string }) {
  if (status === 'unset') return null;
  return <span className={`status-badge status-${status}`}>{STATUS_LABELS[status] ?? status}</span>;
}

interface TraceListProps {
  traces: TraceSummary[];
  selectedTraceId: string | null;
  onSelect(trace: TraceSummary): void;
  list: { isFiltered: boolean; isFiltering: boolean; filterError: string | null };
  // The list is not known yet: no "No traces yet" (and setup help) before it is.
  loading?: boolean;
  sort: TraceSort;
  onSort(key: TraceSortKey): void;
  // Width covered by an open trace's panel: the list keeps to the space
  // beside it, with the columns that fit there (duration among them).
  reservedRight: number;
}

function SortHeader({ label, column, sort, onSort, className }: {
  label: string;
  column: TraceSortKey;
  sort: TraceSort;
  onSort(key: TraceSortKey): void;
  className?: string;
}) {
  const active = sort.key === column;
  const ariaSort = active ? (sort.direction === 'asc' ? 'ascending' : 'descending') : 'none';
  return (
    <span role="columnheader" aria-sort={ariaSort} className={className}>
      <button type="button" className={`sort-button${active ? ' active' : ''}`} onClick={() => onSort(column)}>
        {label}
        <span aria-hidden="true" className="sort-mark">
          {active ? (sort.direction === 'asc' ? '▲' : '▼') : ''}
        </span>
      </button>
    </span>
  );
}

export function TraceList({ traces, selectedTraceId, onSelect, list, loading, sort, onSort, reservedRight }: TraceListProps) {
  const narrow = reservedRight > 0;
  const { isFiltered } = list;
  const dark = useDarkScheme();
  const longest = traces.reduce((max, trace) => Math.max(max, trace.durationMs), 0);
  const empty = loading ? (
    <div className="panel-loading" role="status">
      <span className="spinner" aria-hidden="true" /> Loading traces…
    </div>
  ) : (
    <FilteredListEmpty list={list}>
      <EmptyState title={isFiltered ? 'No traces match these filters' : 'No traces yet'}>
        {!isFiltered && <GettingStarted what="spans" />}
      </EmptyState>
    </FilteredListEmpty>
  );
  return (
    <div className={`list-panel trace-list${narrow ? ' narrow' : ''}`} style={narrow ? { marginRight: reservedRight } : undefined}>
      {/* The column headers form a one-row table: the rows below are the
          options of a list box, which cannot own a header row. */}
      <div role="table" aria-label="Sort traces by" style={{ flex: 'none' }}>
        <div className="list-header trace-row" role="row">
          <SortHeader label="Status" column="status" sort={sort} onSort={onSort} />
          <span role="columnheader">Root span</span>
          <span role="columnheader" className="trace-col-services">Services</span>
          <SortHeader label="Spans" column="spans" sort={sort} onSort={onSort} className="num trace-col-spans" />
          <SortHeader label="Duration" column="duration" sort={sort} onSort={onSort} />
          <SortHeader label="Start" column="start" sort={sort} onSort={onSort} className="trace-col-start" />
          <span role="columnheader" className="trace-col-id">Trace ID</span>
        </div>
      </div>
      <VirtualList
        items={traces}
        getKey={(trace) => trace.traceId}
        rowHeight={48}
        selectedKey={selectedTraceId}
        onSelect={onSelect}
        ariaLabel="Traces"
        empty={empty}
        renderRow={(trace) => (
          <div className="trace-row">
            <span>
              <TraceStatusBadge status={trace.status} />
            </span>
            <span className="cell-stack">
              <span className="with-finding-chip">
                <span className="cell-title" title={trace.rootSpanName}>
                  {trace.rootSpanName}
                  {trace.isGenAI && <span className="tag tag-genai">GenAI</span>}
                </span>
                <TraceFindingChip traceId={trace.traceId} />
              </span>
              <span className="cell-sub">{trace.serviceName || 'unknown service'}</span>
            </span>
            <span className="trace-col-services">
              <ServiceChips trace={trace} dark={dark} />
            </span>
            <span className="num trace-col-spans">{formatCount(trace.spanCount)}</span>
            <span className="duration-cell">
              <span className="duration-text">{formatDurationMs(trace.durationMs)}</span>
              <span className="duration-track" aria-hidden="true">
                <span
                  className={`duration-fill status-${trace.status}`}
                  style={{ width: `${durationBarPercent(trace.durationMs, longest)}%` }}
                />
              </span>
            </span>
            <span className="mono cell-sub trace-col-start">{formatClockTime(trace.startTimeUnixNano)}</span>
            <span className="mono cell-sub trace-col-id" title={trace.traceId}>
              {trace.traceId.slice(0, 12)}…
            </span>
          </div>
        )}
      />
    </div>
  );
}
