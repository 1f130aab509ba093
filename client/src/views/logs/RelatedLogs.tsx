import { useEffect, useState } from 'react';
import { fetchLogs } from '../../api/endpoints';
import { errorText, isAbortError } from '../../api/restClient';
import type { LogRecord } from '../../telemetry/types';
import { formatClockTime } from '../../util/time';
import { logQuery } from './logFilters';
import { openRelatedLogs, relatedLogClauses } from './logLinks';
import { displaySeverity, logIdentity, severityBucket } from './logSeverity';
import './logs.css';

// How many records a details tab lists; the Logs tab shows them all.
const RELATED_LOG_LIMIT = 200;

export interface RelatedLogsState {
  records: LogRecord[] | null;
  error: string | null;
}

// The log records of a trace or span, asked through the logs view's own
// filters. `refreshKey` asks again (for example when the trace grew).
export function useRelatedLogs(traceId: string, spanId?: string, refreshKey?: unknown): RelatedLogsState {
  const [state, setState] = useState<RelatedLogsState>({ records: null, error: null });
  useEffect(() => {
    const controller = new AbortController();
    fetchLogs({ ...logQuery(relatedLogClauses(traceId, spanId)), limit: RELATED_LOG_LIMIT }, controller.signal).then(
      (records) => setState({ records, error: null }),
      (error: unknown) => {
        if (!isAbortError(error)) setState({ records: null, error: errorText(error, 'Failed to load logs') });
      },
    );
    return () => controller.abort();
  }, [traceId, spanId, refreshKey]);
  return state;
}

export function relatedLogCount(state: RelatedLogsState): string | undefined {
  if (!state.records) return undefined;
  return state.records.length >= RELATED_LOG_LIMIT ? `${RELATED_LOG_LIMIT}+` : String(state.records.length);
}

export function RelatedLogs({ traceId, spanId, state }: { traceId: string; spanId?: string; state: RelatedLogsState }) {
  const { records, error } = state;
  const what = spanId ? 'span' : 'trace';
  return (
    <div className="related-logs">
      <div className="related-logs-head">
        <span className="muted small">
          {error ?? (records ? `${records.length >= RELATED_LOG_LIMIT ? 'The newest ' : ''}${records.length} log record${records.length === 1 ? '' : 's'} of this ${what}` : 'Loading logs…')}
        </span>
        <button type="button" className="link-button" onClick={() => openRelatedLogs(traceId, spanId)}>
          Open in Logs
        </button>
      </div>
      {records && records.length > 0 && (
        <ol className="related-log-list" aria-label={`Logs of this ${what}`}>
          {records.map((record) => {
            const bucket = severityBucket(record);
            return (
              <li key={logIdentity(record)} className={`log-${bucket}`}>
                <span className="mono cell-sub">{formatClockTime(record.timeUnixNano)}</span>
                <span className={`severity-badge severity-${bucket}`}>{displaySeverity(record) || '—'}</span>
                <span className="related-log-body">{record.body}</span>
              </li>
            );
          })}
        </ol>
      )}
    </div>
  );
}
