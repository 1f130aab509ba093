import type { ValidationSummary } from '../../telemetry/types';
import { formatDateTime, isZeroTime } from '../../util/time';
import { SEVERITIES } from './issueGrouping';
import { severityCountText } from './issueFilters';
import { formatRelativeTime } from './relativeTime';
import { formatCount } from '../../util/formatCount';

const STATUS_LABELS: Record<string, string> = {
  disabled: 'Unavailable',
  idle: 'Not run',
  running: 'Running',
  ready: 'Ready',
  error: 'Failed',
};

const SIGNAL_NOUNS: Record<string, [string, string]> = {
  span: ['span', 'spans'],
  metric: ['metric', 'metrics'],
  log: ['log record', 'log records'],
  resource: ['resource', 'resources'],
};

function checkedText(type: string, count: number): string {
  const [one, many] = SIGNAL_NOUNS[type] ?? [type, type];
  return `${formatCount(count)} ${count === 1 ? one : many}`;
}

interface ValidationSummaryCardProps {
  summary: ValidationSummary;
  now: number;
  starting: boolean;
  runError: string | null;
  onRun(): void;
}

function RunTime({ label, time, now }: { label: string; time: string; now: number }) {
  return (
    <div className="summary-time">
      <dt>{label}</dt>
      <dd title={isZeroTime(time) ? undefined : formatDateTime(time)}>{formatRelativeTime(time, now)}</dd>
    </div>
  );
}

export function ValidationSummaryCard({ summary, now, starting, runError, onRun }: ValidationSummaryCardProps) {
  const running = summary.status === 'running';
  const checked = Object.entries(summary.signalCounts)
    .filter(([, count]) => count > 0)
    .map(([type, count]) => checkedText(type, count));
  return (
    <section className="validation-summary" aria-label="Validation summary">
      <div className="summary-head">
        <span className={`runtime-status runtime-${summary.status || 'unknown'}`}>
          {running && <span className="spinner" aria-hidden="true" />}
          {STATUS_LABELS[summary.status] ?? (summary.status || 'Unknown')}
        </span>
        {summary.stale && summary.hasResult && <span className="tag tag-stale">Stale</span>}
        <span className="summary-message" role="status">
          {summary.message}
        </span>
        <button type="button" className="button primary run-button" onClick={onRun} disabled={starting || running}>
          {running || starting ? 'Running…' : 'Run'}
        </button>
      </div>
      {summary.lastError && summary.status === 'error' && <p className="error-text">{summary.lastError}</p>}
      {runError && (
        <p className="error-text" role="alert">
          {runError}
        </p>
      )}
      <dl className="summary-facts">
        <RunTime label="Last run started" time={summary.lastRunStartedAt} now={now} />
        <RunTime label="Last run completed" time={summary.lastRunCompletedAt} now={now} />
        <RunTime label="Telemetry changed" time={summary.lastTelemetryAt} now={now} />
        {summary.hasResult && (
          <>
            <div>
              <dt>Checked</dt>
              <dd>
                {formatCount(summary.totalEntities)} item{summary.totalEntities === 1 ? '' : 's'}
                {checked.length > 0 && <span className="muted"> ({checked.join(', ')})</span>}
              </dd>
            </div>
            <div>
              <dt>Advice</dt>
              <dd className="severity-totals">
                {SEVERITIES.map((severity) => (
                  <span key={severity} className={`severity-total level-${severity}`}>
                    {severityCountText(severity, summary.severityCounts[severity] ?? 0)}
                  </span>
                ))}
                <span className="muted">{formatCount(summary.noAdviceCount)} without advice</span>
              </dd>
            </div>
          </>
        )}
      </dl>
    </section>
  );
}
