import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { fetchServiceStats } from '../../api/endpoints';
import { errorText, isAbortError } from '../../api/restClient';
import { EmptyState, GettingStarted } from '../../components/EmptyState';
import { FilterBar } from '../../filters/FilterBar';
import type { FilterClause, SuggestionSource } from '../../filters/types';
import type { ServiceStats } from '../../telemetry/types';
import { formatDurationMs } from '../../util/time';
import { setUrlState, withUrlChanges, type UrlChanges } from '../../app/urlState';
import { fetchServiceGraph, type ServiceGraph } from './serviceGraph';
import { serviceLogsChanges, serviceTracesChanges } from './serviceLinks';
import { ServiceGraphView } from './ServiceGraphView';
import { SERVICE_FILTER_DEFINITIONS, filterServices, localServiceSuggestions } from './serviceFilter';
import { formatCount } from '../../util/formatCount';
import './services.css';

// A row of the table: the per-service statistics with the request figures
// of the service graph.
type ServiceRow = ServiceStats & { requestsPerSecond: number | null; requestP95Ms: number | null };
type SortKey = keyof ServiceRow;

// Each header says what it measures; the hint under it says over what.
const COLUMNS: { key: SortKey; label: string; hint?: string; title: string; numeric: boolean }[] = [
  { key: 'name', label: 'Service', title: 'Service name (resource service.name)', numeric: false },
  { key: 'traceCount', label: 'Traces', title: 'Traces with at least one span of this service', numeric: true },
  { key: 'spanCount', label: 'Spans', title: 'Spans of this service', numeric: true },
  { key: 'errorCount', label: 'Errors', title: 'Spans of this service with error status', numeric: true },
  {
    key: 'requestsPerSecond',
    label: 'Requests / s',
    hint: 'into the service',
    title: 'Spans entering this service (roots and calls from other services) per second, over the time the stored ones cover',
    numeric: true,
  },
  {
    key: 'requestP95Ms',
    label: 'p95 request',
    hint: '95% finish within',
    title: '95% of the requests into this service took at most this long',
    numeric: true,
  },
  { key: 'avgDurationMs', label: 'Avg span', hint: 'all its spans', title: 'Mean duration of all spans of this service', numeric: true },
  {
    key: 'avgClientDurationMs',
    label: 'Avg outgoing call',
    hint: 'client spans',
    title: 'Mean duration of the calls this service makes (client spans)',
    numeric: true,
  },
  {
    key: 'avgServerDurationMs',
    label: 'Avg handling',
    hint: 'server spans',
    title: 'Mean duration of the requests this service serves (server spans)',
    numeric: true,
  },
];

function compareRows(a: ServiceRow, b: ServiceRow, key: SortKey): number {
  const x = a[key];
  const y = b[key];
  if (x === y) return 0;
  if (x === null) return 1;
  if (y === null) return -1;
  return x < y ? -1 : 1;
}

// A real link (it opens in a new tab too) that moves this page through
// history when followed here.
function AddressLink({ changes, label, children }: { changes: UrlChanges; label: string; children: ReactNode }) {
  return (
    <a
      href={`${window.location.pathname}${withUrlChanges(window.location.search, changes)}`}
      aria-label={label}
      onClick={(event) => {
        if (event.button !== 0 || event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return;
        event.preventDefault();
        setUrlState(changes);
      }}
    >
      {children}
    </a>
  );
}

function formatRate(perSecond: number): string {
  return perSecond.toLocaleString('en-US', { maximumFractionDigits: perSecond < 10 ? 2 : 1 });
}

interface ServicesViewProps {
  active: boolean;
  // Changes whenever live telemetry does (the statistics of the shell).
  liveStamp: unknown;
}

export function ServicesView({ active, liveStamp }: ServicesViewProps) {
  const [stats, setStats] = useState<ServiceStats[] | null>(null);
  const [graph, setGraph] = useState<ServiceGraph | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [clauses, setClauses] = useState<FilterClause[]>([]);
  const [sort, setSort] = useState<{ key: SortKey; descending: boolean }>({ key: 'name', descending: false });
  const [reloadCount, setReloadCount] = useState(0);

  // Loaded when the view opens, on Refresh, and again whenever live data
  // changes while it is open. One request at a time: changes that arrive
  // during a request ask for one more after it, so steady traffic costs one
  // request per round trip.
  const fetching = useRef<{ running: boolean; again: boolean; alive: boolean }>({ running: false, again: false, alive: true });
  useEffect(() => {
    const state = fetching.current;
    state.alive = true;
    return () => {
      state.alive = false;
    };
  }, []);
  useEffect(() => {
    if (!active) return;
    const state = fetching.current;
    const load = () => {
      if (state.running) {
        state.again = true;
        return;
      }
      state.running = true;
      state.again = false;
      setLoading(true);
      Promise.all([fetchServiceStats(), fetchServiceGraph()]).then(
        ([loadedStats, loadedGraph]) => {
          if (!state.alive) return;
          setStats(loadedStats);
          setGraph(loadedGraph);
          setError(null);
        },
        (failure: unknown) => {
          if (!state.alive || isAbortError(failure)) return;
          setError(errorText(failure, 'Failed to load services'));
        },
      ).finally(() => {
        state.running = false;
        if (state.alive) setLoading(state.again);
        if (state.alive && state.again) load();
      });
    };
    load();
  }, [active, reloadCount, liveStamp]);

  const rows = useMemo<ServiceRow[] | null>(() => {
    if (!stats) return null;
    const requests = new Map((graph?.services ?? []).map((node) => [node.name, node]));
    return stats.map((row) => ({
      ...row,
      requestsPerSecond: requests.get(row.name)?.requestsPerSecond ?? null,
      requestP95Ms: requests.get(row.name)?.requestP95Ms ?? null,
    }));
  }, [stats, graph]);

  const suggest: SuggestionSource = useMemo(
    () => async (_key, prefix) => localServiceSuggestions(rows ?? [], prefix),
    [rows],
  );
  const shown = useMemo(() => {
    const filtered = filterServices<ServiceRow>(rows ?? [], clauses);
    const sorted = [...filtered].sort((a, b) => compareRows(a, b, sort.key));
    return sort.descending ? sorted.reverse() : sorted;
  }, [rows, clauses, sort]);

  const duration = (value: number | null) => (value === null ? '' : formatDurationMs(value));

  return (
    <div className="view">
      <FilterBar
        label="Service filters"
        definitions={SERVICE_FILTER_DEFINITIONS}
        clauses={clauses}
        onChange={setClauses}
        suggest={suggest}
        busy={loading && rows === null}
        error={error}
        summary={rows ? `${shown.length} service${shown.length === 1 ? '' : 's'}` : undefined}
      />
      <div className="view-body scroll">
        <div className="table-toolbar services-toolbar">
          <h2>Service dependencies</h2>
          <button type="button" className="button" onClick={() => setReloadCount((n) => n + 1)}>
            Refresh
          </button>
        </div>
        {graph && <ServiceGraphView graph={graph} />}
        {rows && shown.length === 0 ? (
          <EmptyState title={clauses.length > 0 ? 'No service matches this filter' : 'No services yet'}>
            {clauses.length === 0 && <GettingStarted what="traces, metrics or logs" />}
          </EmptyState>
        ) : (
          <table className="data-table services-table">
            <caption className="visually-hidden">Per-service statistics</caption>
            <thead>
              <tr>
                {COLUMNS.map((column) => (
                  <th
                    key={column.key}
                    scope="col"
                    className={column.numeric ? 'num' : undefined}
                    aria-sort={sort.key === column.key ? (sort.descending ? 'descending' : 'ascending') : 'none'}
                  >
                    <button
                      type="button"
                      className="sort-button"
                      title={column.title}
                      onClick={() =>
                        setSort((current) => ({
                          key: column.key,
                          descending: current.key === column.key ? !current.descending : column.numeric,
                        }))
                      }
                    >
                      <span>
                        {column.label}
                        {column.hint && <span className="column-hint">{column.hint}</span>}
                      </span>
                      <span aria-hidden="true" className="sort-mark">
                        {sort.key === column.key ? (sort.descending ? '▾' : '▴') : ''}
                      </span>
                    </button>
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {shown.map((row) => (
                <tr key={row.name}>
                  <th scope="row">
                    {row.name}
                    <span className="service-links">
                      <AddressLink changes={serviceTracesChanges(row.name)} label={`Traces of ${row.name}`}>
                        Traces
                      </AddressLink>
                      <AddressLink changes={serviceLogsChanges(row.name)} label={`Logs of ${row.name}`}>
                        Logs
                      </AddressLink>
                    </span>
                  </th>
                  <td className="num">{formatCount(row.traceCount)}</td>
                  <td className="num">{formatCount(row.spanCount)}</td>
                  <td className={`num${row.errorCount > 0 ? ' error-text' : ''}`}>{formatCount(row.errorCount)}</td>
                  <td className="num">{row.requestsPerSecond === null ? '' : `${formatRate(row.requestsPerSecond)}/s`}</td>
                  <td className="num">{duration(row.requestP95Ms)}</td>
                  <td className="num">{duration(row.avgDurationMs)}</td>
                  <td className="num">{duration(row.avgClientDurationMs)}</td>
                  <td className="num">{duration(row.avgServerDurationMs)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </div>
    </div>
  );
}
