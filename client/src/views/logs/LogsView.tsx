import { useCallback, useMemo, useState } from 'react';
import { useUrlClauses } from '../../app/urlState';
import { fetchLogs } from '../../api/endpoints';
import { EmptyState, FilteredListEmpty, GettingStarted } from '../../components/EmptyState';
import { SidePanel } from '../../components/SidePanel';
import { useDetailPanel } from '../../components/useDetailPanel';
import { VirtualList } from '../../components/VirtualList';
import { FilterBar } from '../../filters/FilterBar';
import type { FilterClause } from '../../filters/types';
import type { LogRecord } from '../../telemetry/types';
import { formatClockTime } from '../../util/time';
import { serverSuggestionSource } from '../suggestions';
import { useServerFilteredList } from '../useServerFilteredList';
import { LogFindingChip } from '../validation/FindingChip';
import { LogDetail } from './LogDetail';
import { LOG_FILTER_DEFINITIONS, LOG_FILTER_KEYS, logQuery } from './logFilters';
import { LOG_FILTER_PARAM } from './logLinks';
import { displaySeverity, logIdentity, severityBucket } from './logSeverity';
import { formatCount } from '../../util/formatCount';
import './logs.css';

const queryLogs = (clauses: FilterClause[], signal: AbortSignal) => fetchLogs(logQuery(clauses), signal);

export function LogsView({ liveLogs, active }: { liveLogs: LogRecord[]; active: boolean }) {
  // The filters live in the address (so a link from a trace lands here
  // filtered, and Back returns to the trace).
  const [clauses, setClauses] = useUrlClauses(LOG_FILTER_PARAM, LOG_FILTER_KEYS);
  const list = useServerFilteredList(clauses, liveLogs, queryLogs, 'Failed to filter logs');
  const suggest = useMemo(
    () => serverSuggestionSource('logFilterValues', logQuery, clauses, LOG_FILTER_DEFINITIONS),
    [clauses],
  );
  const [selected, setSelected] = useState<LogRecord | null>(null);
  const panel = useDetailPanel({
    open: selected !== null,
    active,
    initialWidth: () => Math.min(720, Math.max(420, window.innerWidth * 0.45)),
    onClosed: useCallback(() => setSelected(null), []),
  });

  const count = list.items.length;
  return (
    <div className="view">
      <FilterBar
        label="Log filters"
        definitions={LOG_FILTER_DEFINITIONS}
        clauses={clauses}
        onChange={(next) => setClauses(next)}
        suggest={suggest}
        busy={list.isFiltering}
        summary={list.filterError ? undefined : `${formatCount(count)} log record${count === 1 ? '' : 's'}${list.isFiltered ? ' matching' : ''}`}
      />
      <div className="view-body">
        <div className="list-panel">
          <div className="list-header log-row" aria-hidden="true">
            <span>Time</span>
            <span>Severity</span>
            <span>Service</span>
            <span>Message</span>
          </div>
          <VirtualList
            items={list.items}
            getKey={logIdentity}
            rowHeight={32}
            selectedKey={selected ? logIdentity(selected) : null}
            onSelect={(record) => {
              panel.keepOpen();
              setSelected(record);
            }}
            ariaLabel="Log records"
            empty={
              <FilteredListEmpty list={list}>
                <EmptyState title={list.isFiltered ? 'No log records match these filters' : 'No logs yet'}>
                  {!list.isFiltered && <GettingStarted what="log records" />}
                </EmptyState>
              </FilteredListEmpty>
            }
            renderRow={(record) => {
              const bucket = severityBucket(record);
              const severity = displaySeverity(record);
              return (
                <div className={`log-row log-${bucket}`}>
                  <span className="mono cell-sub">{formatClockTime(record.timeUnixNano)}</span>
                  <span>
                    <span className={`severity-badge severity-${bucket}`}>{severity || '—'}</span>
                  </span>
                  <span className="cell-sub" title={record.resource?.serviceName}>
                    {record.resource?.serviceName || 'unknown'}
                  </span>
                  <span className="with-finding-chip">
                    {record.traceId && (
                      <span className="log-trace-mark" role="img" title={`Part of trace ${record.traceId}`} aria-label="Part of a trace">
                        ⛓
                      </span>
                    )}
                    <span className="log-message" title={record.body.length > 200 ? undefined : record.body}>
                      {record.body}
                    </span>
                    <LogFindingChip record={record} />
                  </span>
                </div>
              );
            }}
          />
        </div>
        {selected && (
          <SidePanel label="Log detail" panel={panel} minWidth={420} maxWidth={1200}>
            <LogDetail record={selected} onClose={panel.close} />
          </SidePanel>
        )}
      </div>
    </div>
  );
}
