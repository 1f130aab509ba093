import { VirtualList } from '../../components/VirtualList';
import { EmptyState, FilteredListEmpty } from '../../components/EmptyState';
import type { TraceSummary } from '../../telemetry/types';
import { formatDurationMs } from '../../util/time';
import { TraceFindingChip } from '../validation/FindingChip';

const STATUS_LABELS: Record<string, string> = { ok: 'OK', error: 'Error', mixed: 'Mixed', unset: 'Unset' };

// Services seen among the previewed spans, in order of appearance.
export function previewServices(trace: TraceSummary): string[] {
  const names: string[] = [];
  for (const span of trace.spans ?? []) {
    const name = span.serviceName || trace.serviceName || '';
    if (name && !names.includes(name)) names.push(name);
  }
  return names;
}

function ServiceChips({ trace }: { trace: TraceSummary }) {
  const names = previewServices(trace);
  const shown = names.slice(0, 3);
  return (
    <span className="service-chips" title={names.join(', ')}>
      {shown.map((name) => (
        <span key={name} className="service-chip">
          {name}
        </span>
      ))}
      {names.length > shown.length && <span className="muted small">+{names.length - shown.length}</span>}
    </span>
  );
}

export function TraceStatusBadge({ status }: { status: string }) {
  return <span className={`status-badge status-${status}`}>{STATUS_LABELS[status] ?? status}</span>;
}

interface TraceListProps {
  traces: TraceSummary[];
  selectedTraceId: string | null;
  onSelect(trace: TraceSummary): void;
  list: { isFiltered: boolean; isFiltering: boolean; filterError: string | null };
}

export function TraceList({ traces, selectedTraceId, onSelect, list }: TraceListProps) {
  const { isFiltered } = list;
  const longest = traces.reduce((max, trace) => Math.max(max, trace.durationMs), 0);
  return (
    <div className="list-panel">
      <div className="list-header trace-row" aria-hidden="true">
        <span>Status</span>
        <span>Root span</span>
        <span>Services</span>
        <span className="num">Spans</span>
        <span>Duration</span>
        <span>Trace ID</span>
      </div>
      <VirtualList
        items={traces}
        getKey={(trace) => trace.traceId}
        rowHeight={48}
        selectedKey={selectedTraceId}
        onSelect={onSelect}
        ariaLabel="Traces"
        empty={
          <FilteredListEmpty list={list}>
            <EmptyState title={isFiltered ? 'No traces match these filters' : 'No traces yet'}>
              {!isFiltered && <p>Send spans over OTLP and they appear here as they arrive.</p>}
            </EmptyState>
          </FilteredListEmpty>
        }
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
            <ServiceChips trace={trace} />
            <span className="num">{trace.spanCount.toLocaleString('en-US')}</span>
            <span className="duration-cell">
              <span className="duration-text">{formatDurationMs(trace.durationMs)}</span>
              <span className="duration-track" aria-hidden="true">
                <span
                  className={`duration-fill status-${trace.status}`}
                  style={{ width: `${longest > 0 ? Math.max(2, (trace.durationMs / longest) * 100) : 0}%` }}
                />
              </span>
            </span>
            <span className="mono cell-sub" title={trace.traceId}>
              {trace.traceId.slice(0, 12)}…
            </span>
          </div>
        )}
      />
    </div>
  );
}
