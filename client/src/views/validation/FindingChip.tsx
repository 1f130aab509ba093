// Marks of validation findings in the explorer views: a chip on a row, and
// a section of findings in a detail panel.
import type { LogRecord, ValidationFinding } from '../../telemetry/types';
import { issueKey, severityRank, sortedContext } from './issueGrouping';
import { severityLabel } from './issueFilters';
import { useValidationLinks } from './ValidationContext';
import {
  logFindings,
  metricFindings,
  spanFindings,
  traceFindings,
  type FindingMatch,
} from './validationIndex';
import './validation.css';

export function LevelBadge({ severity }: { severity: string }) {
  return <span className={`validation-level level-${severity || 'unrated'}`}>{severityLabel(severity)}</span>;
}

export function FindingChip({ match }: { match: FindingMatch | undefined }) {
  if (!match) return null;
  const count = match.findings.length;
  const what = `${count} validation finding${count === 1 ? '' : 's'}`;
  return (
    <span className={`finding-chip level-${match.severity || 'unrated'}`} title={`${what}, highest: ${severityLabel(match.severity).toLowerCase()}`}>
      <span aria-hidden="true">⚠ {count}</span>
      <span className="visually-hidden">{what}</span>
    </span>
  );
}

export function TraceFindingChip({ traceId }: { traceId: string }) {
  const { index } = useValidationLinks();
  return <FindingChip match={traceFindings(index, traceId)} />;
}

export function SpanFindingChip({ traceId, spanId }: { traceId: string; spanId: string }) {
  const { index } = useValidationLinks();
  return <FindingChip match={spanFindings(index, traceId, spanId)} />;
}

export function MetricFindingChip({ name, serviceName }: { name: string; serviceName?: string }) {
  const { index } = useValidationLinks();
  return <FindingChip match={metricFindings(index, name, serviceName)} />;
}

export function LogFindingChip({ record }: { record: LogRecord }) {
  const { index } = useValidationLinks();
  return <FindingChip match={logFindings(index, record)} />;
}

const SECTION_LIMIT = 20;

// Findings of one span, metric or log record, most severe first; each leads
// to its issue in the Validation view.
export function FindingsSection({ match }: { match: FindingMatch | undefined }) {
  const { openIssue } = useValidationLinks();
  if (!match) return null;
  const findings = [...match.findings].sort((a, b) => severityRank(b.severity) - severityRank(a.severity));
  const shown = findings.slice(0, SECTION_LIMIT);
  return (
    <section className="finding-section" aria-label="Validation findings">
      <h3>
        Validation findings <span className="subtab-count">{findings.length}</span>
      </h3>
      <ul>
        {shown.map((finding, i) => (
          <FindingItem key={i} finding={finding} onOpenIssue={() => openIssue(issueKey(finding))} />
        ))}
      </ul>
      {findings.length > shown.length && (
        <p className="muted small">and {findings.length - shown.length} more in the Validation view</p>
      )}
    </section>
  );
}

function FindingItem({ finding, onOpenIssue }: { finding: ValidationFinding; onOpenIssue(): void }) {
  const context = sortedContext(finding);
  return (
    <li className="finding-item">
      <div className="finding-head">
        <LevelBadge severity={finding.severity} />
        <code>{finding.ruleId}</code>
        <button type="button" className="link-button small" onClick={onOpenIssue}>
          Show issue
        </button>
      </div>
      <p>{finding.message}</p>
      {context.length > 0 && (
        <ul className="context-list" aria-label="Context">
          {context.map(([key, value]) => (
            <li key={key}>
              <span className="muted">{key}</span> {value === '' ? <span className="muted">(empty)</span> : <code>{value}</code>}
            </li>
          ))}
        </ul>
      )}
    </li>
  );
}

export function SpanFindings({ traceId, spanId }: { traceId: string; spanId: string }) {
  const { index } = useValidationLinks();
  return <FindingsSection match={spanFindings(index, traceId, spanId)} />;
}

export function MetricFindings({ name, serviceName }: { name: string; serviceName?: string }) {
  const { index } = useValidationLinks();
  return <FindingsSection match={metricFindings(index, name, serviceName)} />;
}

export function LogFindings({ record }: { record: LogRecord }) {
  const { index } = useValidationLinks();
  return <FindingsSection match={logFindings(index, record)} />;
}
