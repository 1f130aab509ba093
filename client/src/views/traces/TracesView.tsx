import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { fetchTraceDetail, fetchTraces } from '../../api/endpoints';
import { FilterBar } from '../../filters/FilterBar';
import type { FilterClause } from '../../filters/types';
import type { Span, TraceDetail, TraceSummary } from '../../telemetry/types';
import { serverSuggestionSource } from '../suggestions';
import { useServerFilteredList } from '../useServerFilteredList';
import { TraceDetailPanel, initialPanelWidth } from './TraceDetailPanel';
import { TraceList } from './TraceList';
import { TRACE_FILTER_DEFINITIONS, traceQuery } from './traceFilters';

interface TracesViewProps {
  liveTraces: TraceSummary[];
  active: boolean;
  renderSpanAnnotations?: (span: Span) => ReactNode;
}

const queryTraces = (clauses: FilterClause[], signal: AbortSignal) => fetchTraces(traceQuery(clauses), signal);

function isTypingTarget(target: EventTarget | null): boolean {
  return target instanceof HTMLElement && ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName);
}

export function TracesView({ liveTraces, active, renderSpanAnnotations }: TracesViewProps) {
  const [clauses, setClauses] = useState<FilterClause[]>([]);
  const list = useServerFilteredList(clauses, liveTraces, queryTraces, 'Failed to filter traces');
  const suggest = useMemo(
    () => serverSuggestionSource('traceFilterValues', traceQuery, clauses, TRACE_FILTER_DEFINITIONS),
    [clauses],
  );

  const [selectedTraceId, setSelectedTraceId] = useState<string | null>(null);
  const [detail, setDetail] = useState<TraceDetail | null>(null);
  const [detailLoading, setDetailLoading] = useState(false);
  const [selectedSpanIndex, setSelectedSpanIndex] = useState<number | null>(null);
  const [closing, setClosing] = useState(false);
  const [panelWidth, setPanelWidth] = useState(() => initialPanelWidth(window.innerWidth));
  // Only the newest detail request may land.
  const loadCounter = useRef(0);
  const backgroundReloadFor = useRef('');

  const closeNow = useCallback(() => {
    loadCounter.current++;
    setSelectedTraceId(null);
    setDetail(null);
    setDetailLoading(false);
    setSelectedSpanIndex(null);
    setClosing(false);
  }, []);

  const loadDetail = useCallback(
    (traceId: string, background: boolean) => {
      const request = ++loadCounter.current;
      if (!background) setDetailLoading(true);
      fetchTraceDetail(traceId).then(
        (loaded) => {
          if (request !== loadCounter.current) return;
          setDetail(loaded);
          setDetailLoading(false);
        },
        () => {
          if (request !== loadCounter.current) return;
          setDetailLoading(false);
          if (!background) closeNow();
        },
      );
    },
    [closeNow],
  );

  const selectTrace = (trace: TraceSummary) => {
    if (trace.traceId === selectedTraceId && !closing) return;
    setClosing(false);
    setSelectedTraceId(trace.traceId);
    setSelectedSpanIndex(null);
    setDetail(null);
    backgroundReloadFor.current = '';
    loadDetail(trace.traceId, false);
  };

  // A trace that left the list (evicted, cleared, filtered out) takes its
  // panel with it.
  useEffect(() => {
    if (!selectedTraceId || list.isFiltering) return;
    const stillListed = list.items.some((trace) => trace.traceId === selectedTraceId);
    if (!stillListed) closeNow();
  }, [list.items, list.isFiltering, selectedTraceId, closeNow]);

  // More spans arrived for the open trace: refresh it quietly.
  useEffect(() => {
    if (!selectedTraceId || !detail || detail.traceId !== selectedTraceId) return;
    const entry = list.items.find((trace) => trace.traceId === selectedTraceId);
    if (!entry || entry.spanCount === detail.spanCount) return;
    const marker = `${selectedTraceId}:${entry.spanCount}`;
    if (backgroundReloadFor.current === marker) return;
    backgroundReloadFor.current = marker;
    loadDetail(selectedTraceId, true);
  }, [list.items, detail, selectedTraceId, loadDetail]);

  useEffect(() => {
    if (!active) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented || isTypingTarget(event.target)) return;
      if (selectedSpanIndex !== null) setSelectedSpanIndex(null);
      else if (selectedTraceId) setClosing(true);
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [active, selectedSpanIndex, selectedTraceId]);

  const count = list.items.length;
  return (
    <div className="view">
      <FilterBar
        label="Trace filters"
        definitions={TRACE_FILTER_DEFINITIONS}
        clauses={clauses}
        onChange={setClauses}
        suggest={suggest}
        busy={list.isFiltering}
        error={list.filterError}
        summary={`${count.toLocaleString('en-US')} trace${count === 1 ? '' : 's'}${list.isFiltered ? ' matching' : ''}`}
      />
      <div className="view-body">
        <TraceList
          traces={list.items}
          selectedTraceId={selectedTraceId}
          onSelect={selectTrace}
          isFiltered={list.isFiltered}
        />
        {selectedTraceId && (
          <TraceDetailPanel
            traceId={selectedTraceId}
            detail={detail}
            loading={detailLoading}
            width={panelWidth}
            onResize={setPanelWidth}
            closing={closing}
            onRequestClose={() => setClosing(true)}
            onClosed={closeNow}
            selectedSpanIndex={selectedSpanIndex}
            onSelectSpan={setSelectedSpanIndex}
            renderSpanAnnotations={renderSpanAnnotations}
          />
        )}
      </div>
    </div>
  );
}
