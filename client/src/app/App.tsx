import { Suspense, useCallback, useEffect, useMemo, useState, type ReactNode } from 'react';
import { useTelemetry } from '../telemetry/useTelemetry';
import { displayedValidationIssues } from '../telemetry/validationIssues';
import { isTypingTarget } from '../util/typingTarget';
import { openTraceAt } from '../views/logs/logLinks';
import { TracesView } from '../views/traces/TracesView';
import { SpanFindings } from '../views/validation/FindingChip';
import { buildIssues } from '../views/validation/issueGrouping';
import { ValidationLinksProvider, type ValidationLinks } from '../views/validation/ValidationContext';
import { buildValidationIndex, snapshotFindings } from '../views/validation/validationIndex';
import type { IssueFocus } from '../views/validation/ValidationView';
import { ExportImport } from './ExportImport';
import { HelpDialog } from './HelpDialog';
import { CloudView, DashboardsView, LogsView, MetricsView, OverviewView, ServicesView, ValidationView } from './lazyViews';
import { CloudStateLabel, LiveControls, type CloudConnectionState } from './LiveControls';
import { shortcutFor } from './shortcuts';
import { TabBar, panelElementId, tabElementId } from './TabBar';
import { TABS, initialTab, type TabId } from './tabs';
import { setUrlState, useUrlSearch } from './urlState';

export function App() {
  const telemetry = useTelemetry();
  const tab = initialTab(useUrlSearch());
  const [visited, setVisited] = useState<ReadonlySet<TabId>>(() => new Set([tab]));
  // Tabs stay mounted once seen, also when Back brings one up.
  if (!visited.has(tab)) setVisited(new Set(visited).add(tab));
  const [helpOpen, setHelpOpen] = useState(false);
  const [cloudState, setCloudState] = useState<CloudConnectionState | null>(null);
  // Issues are grouped in the browser only when the server sent findings
  // without issues. A push that only moves the summary on keeps the lists,
  // so neither the issues nor the index are built again for it.
  const { findings: shownFindings, issues: shownIssues } = telemetry.validation ?? {};
  const validationLists = useMemo(
    () => (shownFindings && shownIssues ? { findings: shownFindings, issues: shownIssues } : null),
    [shownFindings, shownIssues],
  );
  const issues = useMemo(() => displayedValidationIssues(validationLists, buildIssues), [validationLists]);
  const validationIndex = useMemo(() => buildValidationIndex(snapshotFindings(validationLists)), [validationLists]);
  // Requests from one view to show something in another; a fresh object
  // each time, so asking twice for the same thing works.
  const [issueFocus, setIssueFocus] = useState<IssueFocus | null>(null);

  const openTab = useCallback((next: TabId) => setUrlState({ tab: next }), []);

  const validationLinks = useMemo<ValidationLinks>(
    () => ({
      index: validationIndex,
      openIssue: (key) => {
        setIssueFocus((current) => ({ key, nonce: (current?.nonce ?? 0) + 1 }));
        openTab('validation');
      },
    }),
    [validationIndex, openTab],
  );
  const openSpan = useCallback((traceId: string, spanId: string) => openTraceAt(traceId, spanId), []);

  const { toggle } = telemetry;
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.defaultPrevented) return;
      const action = shortcutFor(event, isTypingTarget(event.target));
      if (!action) return;
      if (action.kind === 'help') setHelpOpen((open) => !open);
      else if (helpOpen) return;
      else if (action.kind === 'pause') toggle();
      else openTab(action.tab);
      event.preventDefault();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  });

  const views: Record<TabId, () => ReactNode> = {
    overview: () => <OverviewView stats={telemetry.stats} onOpenTab={openTab} />,
    metrics: () => <MetricsView liveMetrics={telemetry.metrics} />,
    traces: () => (
      <TracesView
        liveTraces={telemetry.traces}
        liveTracesLoading={!telemetry.tracesLoaded}
        storedTraceCount={telemetry.stats?.traceCount}
        active={tab === 'traces' && !helpOpen}
        renderSpanAnnotations={(span) => <SpanFindings traceId={span.traceId} spanId={span.spanId} />}
      />
    ),
    logs: () => <LogsView liveLogs={telemetry.logs} active={tab === 'logs' && !helpOpen} />,
    services: () => <ServicesView active={tab === 'services'} liveStamp={telemetry.stats} />,
    validation: () => (
      <ValidationView
        validation={telemetry.validation}
        issues={issues}
        active={tab === 'validation' && !helpOpen}
        focus={issueFocus}
        onOpenSpan={openSpan}
      />
    ),
    dashboards: () => <DashboardsView active={tab === 'dashboards' && !helpOpen} paused={telemetry.paused} />,
    cloud: () => <CloudView active={tab === 'cloud' && !helpOpen} onConnectionState={setCloudState} />,
  };

  return (
    <div className="app">
      <TabBar
        active={tab}
        onChange={openTab}
        stats={telemetry.stats}
        issueCount={issues.length}
        right={
          <>
            <ExportImport />
            {tab === 'cloud' ? <CloudStateLabel state={cloudState} /> : <LiveControls telemetry={telemetry} />}
            <button
              type="button"
              className="icon-button help-button"
              aria-label="Keyboard shortcuts (?)"
              title="Keyboard shortcuts (?)"
              onClick={() => setHelpOpen(true)}
            >
              ?
            </button>
          </>
        }
      />
      <ValidationLinksProvider value={validationLinks}>
        <main className="app-main">
          {TABS.filter((candidate) => visited.has(candidate.id)).map((candidate) => (
            <div
              key={candidate.id}
              id={panelElementId(candidate.id)}
              role="tabpanel"
              aria-labelledby={tabElementId(candidate.id)}
              className="tab-panel"
              hidden={candidate.id !== tab}
            >
              <Suspense fallback={<ViewLoading />}>{views[candidate.id]()}</Suspense>
            </div>
          ))}
        </main>
      </ValidationLinksProvider>
      {helpOpen && <HelpDialog onClose={() => setHelpOpen(false)} />}
    </div>
  );
}

function ViewLoading() {
  return (
    <div className="panel-loading" role="status">
      <span className="spinner" aria-hidden="true" /> Loading…
    </div>
  );
}
