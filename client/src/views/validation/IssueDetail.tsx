import { useMemo, useState } from 'react';
import { KeyValueRows } from '../../components/AttributeTable';
import { PanelHeader } from '../../components/PanelHeader';
import type { ValidationIssue } from '../../telemetry/types';
import { formatDateTime } from '../../util/time';
import { LevelBadge } from './FindingChip';
import { issueRuleIds, severityLabel, signalName } from './issueFilters';
import { formatRelativeTime } from './relativeTime';
import { issueVariants, variantsBySeverity, type FindingVariant } from './variants';
import { formatCount } from '../../util/formatCount';

const SAMPLE_LIMIT = 10;

interface IssueDetailProps {
  issue: ValidationIssue;
  now: number;
  onClose(): void;
  onOpenSpan(traceId: string, spanId: string): void;
}

function seenText(time: string, now: number): string {
  return `${formatRelativeTime(time, now)} (${formatDateTime(time)})`;
}

export function IssueDetail({ issue, now, onClose, onOpenSpan }: IssueDetailProps) {
  const sections = useMemo(() => variantsBySeverity(issueVariants(issue)), [issue]);
  return (
    <>
      <PanelHeader heading={issue.targetLabel} headingTitle={issue.targetLabel} subject="issue detail" onClose={onClose}>
        <div className="panel-facts">
          <LevelBadge severity={issue.severity} />
          <span>{signalName(issue.signalType)}</span>
          {issue.serviceName && <span>{issue.serviceName}</span>}
          {issue.scopeName && <span className="muted">{issue.scopeName}</span>}
        </div>
      </PanelHeader>
      <div className="panel-scroll issue-detail">
        <p className="issue-detail-message">{issue.message}</p>
        <KeyValueRows
          rows={[
            ['Rules', issueRuleIds(issue).join(', ') || '—'],
            ['Variants', formatCount(issue.count)],
            ['Affected items', formatCount(issue.affectedEntityCount)],
            ['Findings', formatCount(issue.findings.length)],
            ['First seen', seenText(issue.firstSeen, now)],
            ['Last seen', seenText(issue.lastSeen, now)],
          ]}
        />
        {sections.map((section) => (
          <section key={section.severity} className="severity-section" aria-label={`${severityLabel(section.severity)} findings`}>
            <h3>
              <LevelBadge severity={section.severity} />{' '}
              {formatCount(section.findingCount)} finding{section.findingCount === 1 ? '' : 's'} in{' '}
              {section.variants.length} variant{section.variants.length === 1 ? '' : 's'}
            </h3>
            {section.variants.map((variant) => (
              <VariantCard key={variant.key} variant={variant} logIssue={issue.signalType === 'log'} onOpenSpan={onOpenSpan} />
            ))}
          </section>
        ))}
      </div>
    </>
  );
}

function VariantCard({
  variant,
  logIssue,
  onOpenSpan,
}: {
  variant: FindingVariant;
  logIssue: boolean;
  onOpenSpan(traceId: string, spanId: string): void;
}) {
  const [expanded, setExpanded] = useState(false);
  const samples = expanded ? variant.samples : variant.samples.slice(0, SAMPLE_LIMIT);
  return (
    <article className="variant" aria-label={`Variant ${variant.ruleId}`}>
      <div className="variant-head">
        <code>{variant.ruleId}</code>
        <span className="muted small">
          {formatCount(variant.samples.length)} item{variant.samples.length === 1 ? '' : 's'}
        </span>
      </div>
      <p>{variant.message}</p>
      {variant.context.length > 0 && (
        <KeyValueRows
          rows={variant.context.map(([key, value]) => [key, value === '' ? <span className="muted">(empty)</span> : value])}
        />
      )}
      <h4>{logIssue ? 'Log bodies' : 'Samples'}</h4>
      <ul className="variant-samples">
        {samples.map((sample) => (
          <li key={sample.key}>
            <span className={logIssue ? 'sample-body' : 'sample-label'}>{sample.label}</span>
            {sample.detail && <span className="muted small"> {sample.detail}</span>}
            {sample.traceId && sample.spanId && (
              <button type="button" className="link-button small" onClick={() => onOpenSpan(sample.traceId!, sample.spanId!)}>
                Open trace
              </button>
            )}
          </li>
        ))}
      </ul>
      {variant.samples.length > samples.length && (
        <button type="button" className="link-button small" onClick={() => setExpanded(true)}>
          Show all {formatCount(variant.samples.length)}
        </button>
      )}
    </article>
  );
}
