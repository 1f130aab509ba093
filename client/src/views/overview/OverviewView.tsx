import { useEffect, useState } from 'react';
import { isCloudStatus } from '../../api/cloudStatus';
import { API_PATHS } from '../../api/endpoints';
import { hostTransport } from '../../api/hostTransport';
import { errorText, getJson, isAbortError } from '../../api/restClient';
import type { TabId } from '../../app/tabs';
import { EmptyState } from '../../components/EmptyState';
import type { Stats } from '../../telemetry/types';
import {
  SKILL_CHECKLIST,
  formatScoreValue,
  isAuditReport,
  scoreTone,
  shortCommit,
  staleText,
  type AuditReport,
  type SkillLine,
} from './auditReport';
import { formatCount } from '../../util/formatCount';
import './overview.css';

type Load<T> = { state: 'loading' } | { state: 'loaded'; value: T } | { state: 'failed'; error: string };

interface OverviewViewProps {
  stats: Stats | null;
  onOpenTab(tab: TabId): void;
}

function useOnce<T>(load: (signal: AbortSignal) => Promise<T>): Load<T> {
  const [result, setResult] = useState<Load<T>>({ state: 'loading' });
  useEffect(() => {
    const controller = new AbortController();
    load(controller.signal).then(
      (value) => setResult({ state: 'loaded', value }),
      (error: unknown) => {
        if (!isAbortError(error)) setResult({ state: 'failed', error: errorText(error, 'The request failed.') });
      },
    );
    return () => controller.abort();
    // Loaded once when the view opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return result;
}

async function loadScore(signal: AbortSignal): Promise<AuditReport> {
  const value = await getJson<unknown>(API_PATHS.auditScore, signal);
  if (!isAuditReport(value)) throw new Error('The server returned an invalid audit summary.');
  return value;
}

// Connected only when the server reports a valid, connected status; a server
// without the cloud routes reads as not configured.
async function loadCloudConnected(signal: AbortSignal): Promise<boolean> {
  try {
    const value = await getJson<unknown>(API_PATHS.cloudExport, signal);
    return isCloudStatus(value) && value.connected;
  } catch (error) {
    if (isAbortError(error)) throw error;
    return false;
  }
}

function openReport() {
  const host = hostTransport();
  if (host.isAvailable()) {
    void host.requestCloud('open-audit-report').catch(() => undefined);
  } else {
    window.open(API_PATHS.auditReport, '_blank', 'noopener');
  }
}

function ScoreCard({ report }: { report: AuditReport }) {
  const tone = scoreTone(report.score);
  const stale = staleText(report);
  const components = report.breakdown.components ?? [];
  return (
    <section className="overview-card audit-card" aria-label="Instrumentation score">
      <header className="audit-header">
        <div className={`audit-score tone-${tone}`} aria-label={`Score ${report.score} of 100`}>
          <span className="audit-score-value">{report.score}</span>
          <span className="audit-score-max">/ 100</span>
        </div>
        <div className="audit-meta">
          <h2>{report.serviceName}</h2>
          <p className="muted">
            {[report.language, report.framework].filter(Boolean).join(' · ')}
            {report.status && <span className="tag audit-status">{report.status}</span>}
          </p>
          <p className="muted small">
            Audited {report.generatedAt || 'at an unknown time'} at commit{' '}
            <span className="mono">{shortCommit(report.auditCommit)}</span> · workspace at{' '}
            <span className="mono">{shortCommit(report.workspaceCommit)}</span>
          </p>
          {report.hasHtmlReport && (
            <button type="button" className="link-button" onClick={openReport}>
              Open the HTML report
            </button>
          )}
        </div>
      </header>
      {stale && (
        <p className="audit-stale" role="status">
          <strong>Stale:</strong> {stale}
        </p>
      )}
      <div className="audit-breakdown">
        <p className="muted small">
          Coverage {formatScoreValue(report.breakdown.coverage)} of {formatScoreValue(report.breakdown.coverageMax)} ·
          Quality {formatScoreValue(report.breakdown.quality)} of {formatScoreValue(report.breakdown.qualityMax)}
        </p>
        <ul className="audit-components">
          {components.map((c) => (
            <li key={c.label}>
              <span className="audit-component-label">{c.label}</span>
              <meter min={0} max={c.max || 1} value={Number.isFinite(c.earned) ? c.earned : 0} />
              <span className="num">
                {formatScoreValue(c.earned)} / {formatScoreValue(c.max)}
              </span>
              <span className="muted small">{c.detail}</span>
            </li>
          ))}
        </ul>
      </div>
      <div className="audit-lists">
        <AuditList title="Gaps" items={report.gaps} empty="No unresolved findings." />
        <AuditList title="Anti-patterns" items={report.antiPatterns} empty="None reported." />
        <AuditList title="Recommendations" items={report.recommendations} empty="None reported." />
      </div>
    </section>
  );
}

function AuditList({ title, items, empty }: { title: string; items: string[]; empty: string }) {
  return (
    <section className="audit-list" aria-label={title}>
      <h3>
        {title} <span className="muted">({items.length})</span>
      </h3>
      {items.length === 0 ? (
        <p className="muted small">{empty}</p>
      ) : (
        <ul>
          {items.map((item, i) => (
            <li key={i}>{item}</li>
          ))}
        </ul>
      )}
    </section>
  );
}

function Checklist({ onOpenTab, cloudConnected }: { onOpenTab(tab: TabId): void; cloudConnected: Load<boolean> }) {
  const host = hostTransport();
  const inIde = host.isAvailable();
  const openDocs = (line: SkillLine) => {
    void host.requestCloud('open-skill-docs', { skill: line.skill }).catch(() => undefined);
  };
  const cloudText =
    cloudConnected.state === 'loading'
      ? 'Checking the cloud connection…'
      : cloudConnected.state === 'loaded' && cloudConnected.value
        ? 'Brevane Cloud is connected.'
        : 'Brevane Cloud is not configured.';
  return (
    <section className="overview-card" aria-label="Next steps">
      <h2>Next steps</h2>
      <p className="muted small">Type a command into your coding agent to hand it the work.</p>
      <ol className="skill-checklist">
        {SKILL_CHECKLIST.map((line) => (
          <li key={line.skill}>
            <span className="skill-label">{line.label}</span>
            <code className="mono">{line.command}</code>
            {inIde && (
              <button type="button" className="link-button" onClick={() => openDocs(line)}>
                Docs
              </button>
            )}
            {line.cloud && (
              <button type="button" className="link-button" onClick={() => onOpenTab('cloud')}>
                Cloud tab
              </button>
            )}
          </li>
        ))}
      </ol>
      <p className="overview-cloud" role="status">
        {cloudText}{' '}
        <button type="button" className="link-button" onClick={() => onOpenTab('cloud')}>
          Open the Cloud tab
        </button>
      </p>
    </section>
  );
}

export function OverviewView({ stats, onOpenTab }: OverviewViewProps) {
  const score = useOnce(loadScore);
  const cloudConnected = useOnce(loadCloudConnected);
  const cards: { tab: TabId; label: string; value: number }[] = [
    { tab: 'traces', label: 'Traces', value: stats?.traceCount ?? 0 },
    { tab: 'metrics', label: 'Metric names', value: stats?.metricNameCount ?? 0 },
    { tab: 'logs', label: 'Log records', value: stats?.logCount ?? 0 },
    { tab: 'services', label: 'Services', value: stats?.serviceNames.length ?? 0 },
  ];
  return (
    <div className="view scroll">
      <div className="overview">
        {score.state === 'loading' && <EmptyState title="Loading the instrumentation score…" role="status" />}
        {score.state === 'failed' && (
          <EmptyState title="Could not load the instrumentation score" role="alert">
            <p>{score.error}</p>
          </EmptyState>
        )}
        {score.state === 'loaded' && score.value.available && <ScoreCard report={score.value} />}
        {score.state === 'loaded' && !score.value.available && (
          <section className="overview-card audit-card" aria-label="Instrumentation score">
            <h2>Instrumentation score</h2>
            <p>{score.value.message}</p>
          </section>
        )}
        <Checklist onOpenTab={onOpenTab} cloudConnected={cloudConnected} />
        <section className="overview-card" aria-label="Received telemetry">
          <h2>Received telemetry</h2>
          <ul className="stat-cards">
            {cards.map((card) => (
              <li key={card.label}>
                <button type="button" className="stat-card" onClick={() => onOpenTab(card.tab)}>
                  <span className="stat-value">{formatCount(card.value)}</span>
                  <span className="stat-label">{card.label}</span>
                </button>
              </li>
            ))}
          </ul>
        </section>
      </div>
    </div>
  );
}
