import { useCallback, useEffect, useId, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { runValidation } from '../../api/endpoints';
import { EmptyState } from '../../components/EmptyState';
import { SidePanel } from '../../components/SidePanel';
import { useDetailPanel } from '../../components/useDetailPanel';
import type { ValidationIssue, ValidationSnapshot } from '../../telemetry/types';
import { isZeroTime } from '../../util/time';
import { IssueDetail } from './IssueDetail';
import {
  GROUP_BY_OPTIONS,
  NO_ISSUE_FILTER,
  filterIssues,
  groupIssues,
  issueFilterOptions,
  severityLabel,
  signalTabs,
  type IssueFilter,
  type IssueGroupBy,
} from './issueFilters';
import { IssueList } from './IssueList';
import { useNow } from './relativeTime';
import { runErrorText } from './runErrors';
import { ValidationSummaryCard } from './ValidationSummaryCard';
import { formatCount } from '../../util/formatCount';
import './validation.css';

export interface IssueFocus {
  key: string;
  // A new request for the same issue opens it again.
  nonce: number;
}

interface ValidationViewProps {
  validation: ValidationSnapshot | null;
  // The issues to show: the server's, or grouped here from its findings.
  issues: ValidationIssue[];
  active: boolean;
  focus: IssueFocus | null;
  onOpenSpan(traceId: string, spanId: string): void;
}

export function ValidationView({ validation, issues, active, focus, onOpenSpan }: ValidationViewProps) {
  const summary = validation?.summary ?? null;
  const [filter, setFilter] = useState<IssueFilter>(NO_ISSUE_FILTER);
  const [groupBy, setGroupBy] = useState<IssueGroupBy>('none');
  const [selectedKey, setSelectedKey] = useState<string | null>(null);
  const [starting, setStarting] = useState(false);
  const [runError, setRunError] = useState<string | null>(null);
  const idPrefix = useId();

  const runTimeKnown = !!summary && !(isZeroTime(summary.lastRunStartedAt) && isZeroTime(summary.lastRunCompletedAt));
  const now = useNow(active && runTimeKnown);

  const shown = useMemo(() => filterIssues(issues, filter), [issues, filter]);
  const groups = useMemo(() => groupIssues(shown, groupBy), [shown, groupBy]);
  const tabs = useMemo(() => signalTabs(issues, filter), [issues, filter]);
  const options = useMemo(() => issueFilterOptions(issues, filter), [issues, filter]);
  const selected = selectedKey ? issues.find((issue) => issue.key === selectedKey) ?? null : null;
  const panel = useDetailPanel({
    open: selected !== null,
    active,
    initialWidth: () => Math.min(760, Math.max(440, window.innerWidth * 0.45)),
    onClosed: useCallback(() => setSelectedKey(null), []),
  });
  const { keepOpen } = panel;

  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // The summary that the run answers also arrives as a live update, which
  // moves the view on; only a refusal needs saying here.
  const run = () => {
    setStarting(true);
    setRunError(null);
    runValidation().then(
      () => {
        if (alive.current) setStarting(false);
      },
      (failure: unknown) => {
        if (!alive.current) return;
        setStarting(false);
        setRunError(runErrorText(failure));
      },
    );
  };

  useEffect(() => {
    if (!focus) return;
    setSelectedKey(focus.key);
    keepOpen();
  }, [focus, keepOpen]);

  const setFilterField = (field: keyof IssueFilter, value: string) => setFilter((current) => ({ ...current, [field]: value }));
  const filtered = filter.severity !== '' || filter.service !== '' || filter.rule !== '';

  const onTabKey = (event: KeyboardEvent, index: number) => {
    const delta = event.key === 'ArrowRight' ? 1 : event.key === 'ArrowLeft' ? -1 : 0;
    if (delta === 0) return;
    event.preventDefault();
    const next = tabs[(index + delta + tabs.length) % tabs.length];
    setFilterField('signal', next.type);
    document.getElementById(`${idPrefix}-tab-${next.type || 'all'}`)?.focus();
  };

  if (!summary) {
    return (
      <div className="view validation-view">
        <EmptyState title="Validation status is not available" role="alert">
          <p>The server did not answer the validation summary. The page retries when the connection comes back.</p>
        </EmptyState>
      </div>
    );
  }

  return (
    <div className="view validation-view">
      <ValidationSummaryCard summary={summary} now={now} starting={starting} runError={runError} onRun={run} />
      <div className="validation-toolbar">
        <div className="subtabs signal-tabs" role="tablist" aria-label="Signal types">
          {tabs.map((tab, index) => (
            <button
              key={tab.type || 'all'}
              id={`${idPrefix}-tab-${tab.type || 'all'}`}
              type="button"
              role="tab"
              aria-selected={filter.signal === tab.type}
              aria-controls={`${idPrefix}-issues`}
              tabIndex={filter.signal === tab.type ? 0 : -1}
              className={filter.signal === tab.type ? 'selected' : undefined}
              onClick={() => setFilterField('signal', tab.type)}
              onKeyDown={(event) => onTabKey(event, index)}
            >
              {tab.label}
              <span className="subtab-count">{tab.count}</span>
            </button>
          ))}
        </div>
        <div className="issue-controls">
          <label>
            <span>Severity</span>
            <select value={filter.severity} onChange={(event) => setFilterField('severity', event.target.value)}>
              <option value="">Any</option>
              {options.severities.map((severity) => (
                <option key={severity} value={severity}>
                  {severityLabel(severity)}
                </option>
              ))}
            </select>
          </label>
          <label>
            <span>Service</span>
            <select value={filter.service} onChange={(event) => setFilterField('service', event.target.value)}>
              <option value="">Any</option>
              {options.services.map((service) => (
                <option key={service} value={service}>
                  {service}
                </option>
              ))}
            </select>
          </label>
          <label>
            <span>Rule</span>
            <select value={filter.rule} onChange={(event) => setFilterField('rule', event.target.value)}>
              <option value="">Any</option>
              {options.rules.map((rule) => (
                <option key={rule} value={rule}>
                  {rule}
                </option>
              ))}
            </select>
          </label>
          <label>
            <span>Group by</span>
            <select value={groupBy} onChange={(event) => setGroupBy(event.target.value as IssueGroupBy)}>
              {GROUP_BY_OPTIONS.map((option) => (
                <option key={option.value} value={option.value}>
                  {option.label}
                </option>
              ))}
            </select>
          </label>
          {filtered && (
            <button type="button" className="link-button small" onClick={() => setFilter((current) => ({ ...NO_ISSUE_FILTER, signal: current.signal }))}>
              Clear filters
            </button>
          )}
          <span className="muted small issue-count" role="status">
            {formatCount(shown.length)} of {formatCount(issues.length)} issue{issues.length === 1 ? '' : 's'}
          </span>
        </div>
      </div>
      <div className="view-body">
        <div className="issue-pane" id={`${idPrefix}-issues`} role="tabpanel" aria-label="Validation issues">
          {issues.length === 0 ? (
            <NoIssues status={summary.status} hasResult={summary.hasResult} message={summary.message} />
          ) : shown.length === 0 ? (
            <EmptyState title="No issues match these filters" />
          ) : (
            <IssueList
              groups={groups}
              grouped={groupBy !== 'none'}
              selectedKey={selected?.key ?? null}
              onSelect={(issue) => {
                keepOpen();
                setSelectedKey(issue.key);
              }}
            />
          )}
        </div>
        {selected && (
          <SidePanel label="Issue detail" panel={panel} minWidth={440} maxWidth={1200}>
            <IssueDetail issue={selected} now={now} onClose={panel.close} onOpenSpan={onOpenSpan} />
          </SidePanel>
        )}
      </div>
    </div>
  );
}

function NoIssues({ status, hasResult, message }: { status: string; hasResult: boolean; message?: string }) {
  if (hasResult) {
    return (
      <EmptyState title="No issues found">
        <p>The checked telemetry follows the semantic conventions. Run again after your application sends more.</p>
      </EmptyState>
    );
  }
  if (status === 'running') return <EmptyState title="Validation is running…" role="status" />;
  if (status === 'disabled') {
    return (
      <EmptyState title="Validation is unavailable">
        <p>{message || 'The semantic-convention checker was not found.'}</p>
      </EmptyState>
    );
  }
  return (
    <EmptyState title="No validation result yet">
      <p>Run checks the telemetry received so far against the OpenTelemetry semantic conventions.</p>
    </EmptyState>
  );
}
