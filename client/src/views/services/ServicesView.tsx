import { useEffect, useMemo, useRef, useState } from 'react';
import { fetchServiceStats } from '../../api/endpoints';
import { errorText, isAbortError } from '../../api/restClient';
import { EmptyState } from '../../components/EmptyState';
import { FilterBar } from '../../filters/FilterBar';
import type { FilterClause, SuggestionSource } from '../../filters/types';
import type { ServiceStats } from '../../telemetry/types';
import { formatDurationMs } from '../../util/time';
import { SERVICE_FILTER_DEFINITIONS, filterServices, localServiceSuggestions } from './serviceFilter';

type SortKey = keyof ServiceStats;

const COLUMNS: { key: SortKey; label: string; numeric: boolean }[] = [
  { key: 'name', label: 'Service', numeric: false },
  { key: 'traceCount', label: 'Traces', numeric: true },
  { key: 'spanCount', label: 'Spans', numeric: true },
  { key: 'errorCount', label: 'Errors', numeric: true },
  { key: 'avgDurationMs', label: 'Avg duration', numeric: true },
  { key: 'avgClientDurationMs', label: 'Avg client', numeric: true },
  { key: 'avgServerDurationMs', label: 'Avg server', numeric: true },
];

function compareRows(a: ServiceStats, b: ServiceStats, key: SortKey): number {
  const x = a[key];
  const y = b[key];
  if (x === y) return 0;
  if (x === null) return 1;
  if (y === null) return -1;
  return x < y ? -1 : 1;
}

interface ServicesViewProps {
  active: boolean;
  // Changes whenever live telemetry does (the statistics of the shell).
  liveStamp: unknown;
}

export function ServicesView({ active, liveStamp }: ServicesViewProps) {
  const [rows, setRows] = useState<ServiceStats[] | null>(null);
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
      fetchServiceStats().then(
        (loaded) => {
          if (!state.alive) return;
          setRows(loaded);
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

  const suggest: SuggestionSource = useMemo(
    () => async (_key, prefix) => localServiceSuggestions(rows ?? [], prefix),
    [rows],
  );
  const shown = useMemo(() => {
    const filtered = filterServices(rows ?? [], clauses);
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
        <div className="table-toolbar">
          <button type="button" className="button" onClick={() => setReloadCount((n) => n + 1)}>
            Refresh
          </button>
        </div>
        {rows && shown.length === 0 ? (
          <EmptyState title={clauses.length > 0 ? 'No service matches this filter' : 'No services yet'}>
            {clauses.length === 0 && <p>Services appear once they send traces, metrics or logs.</p>}
          </EmptyState>
        ) : (
          <table className="data-table">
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
                      onClick={() =>
                        setSort((current) => ({
                          key: column.key,
                          descending: current.key === column.key ? !current.descending : column.numeric,
                        }))
                      }
                    >
                      {column.label}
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
                  <th scope="row">{row.name}</th>
                  <td className="num">{row.traceCount.toLocaleString('en-US')}</td>
                  <td className="num">{row.spanCount.toLocaleString('en-US')}</td>
                  <td className={`num${row.errorCount > 0 ? ' error-text' : ''}`}>{row.errorCount.toLocaleString('en-US')}</td>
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
