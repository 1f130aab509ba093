import { useState } from 'react';
import type { ValidationIssue } from '../../telemetry/types';
import { LevelBadge } from './FindingChip';
import { issueRuleIds, severityCountText, signalName, type IssueGroup } from './issueFilters';
import { SEVERITIES } from './issueGrouping';
import { formatCount } from '../../util/formatCount';

const PAGE = 200;

function severityCount(issue: ValidationIssue, severity: string): number {
  if (severity === 'violation') return issue.violationCount;
  if (severity === 'improvement') return issue.improvementCount;
  return issue.informationCount;
}

function plural(count: number, word: string): string {
  return `${formatCount(count)} ${word}${count === 1 ? '' : 's'}`;
}

function IssueRow({ issue, selected, onSelect }: { issue: ValidationIssue; selected: boolean; onSelect(): void }) {
  const rules = issueRuleIds(issue);
  return (
    <li>
      <button type="button" className={`issue-row${selected ? ' selected' : ''}`} aria-pressed={selected} onClick={onSelect}>
        <LevelBadge severity={issue.severity} />
        <span className="issue-main">
          <span className="issue-target" title={issue.targetLabel}>
            {issue.targetLabel}
          </span>
          <span className="issue-message" title={issue.message}>
            {issue.message}
          </span>
          <span className="issue-rules">
            {rules.map((rule) => (
              <code key={rule}>{rule}</code>
            ))}
          </span>
        </span>
        <span className="issue-side">
          <span className="severity-totals">
            {SEVERITIES.filter((severity) => severityCount(issue, severity) > 0).map((severity) => (
              <span key={severity} className={`severity-total level-${severity}`}>
                {severityCountText(severity, severityCount(issue, severity))}
              </span>
            ))}
          </span>
          <span className="muted small">
            {[issue.serviceName, signalName(issue.signalType), plural(issue.affectedEntityCount, 'item')]
              .filter(Boolean)
              .join(' · ')}
          </span>
        </span>
      </button>
    </li>
  );
}

interface IssueListProps {
  groups: IssueGroup[];
  grouped: boolean;
  selectedKey: string | null;
  onSelect(issue: ValidationIssue): void;
}

// Long results are drawn a page at a time.
export function IssueList({ groups, grouped, selectedKey, onSelect }: IssueListProps) {
  const [limit, setLimit] = useState(PAGE);
  let left = limit;
  const total = groups.reduce((sum, group) => sum + group.issues.length, 0);
  return (
    <div className="issue-groups">
      {groups.map((group) => {
        if (left <= 0) return null;
        const shown = group.issues.slice(0, left);
        left -= shown.length;
        return (
          <section key={group.key} className="issue-group" aria-label={grouped ? group.label : 'Issues'}>
            {grouped && (
              <h3 className="issue-group-title">
                {group.label} <span className="subtab-count">{group.issues.length}</span>
              </h3>
            )}
            <ul className="issue-list">
              {shown.map((issue) => (
                <IssueRow key={issue.key} issue={issue} selected={issue.key === selectedKey} onSelect={() => onSelect(issue)} />
              ))}
            </ul>
          </section>
        );
      })}
      {total > limit && (
        <button type="button" className="button show-more" onClick={() => setLimit((current) => current + PAGE)}>
          Show {Math.min(PAGE, total - limit)} more of {total - limit}
        </button>
      )}
    </div>
  );
}
