import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { fetchTraceDetail, fetchTraces } from '../../api/endpoints';
import { FilterBar } from '../../filters/FilterBar';
import type { FilterClause } from '../../filters/types';
import type { Span, TraceDetail, TraceSummary } from '../../telemetry/types';
import { serverSuggestionSource } from '../suggestions';
import { useServerFilteredList } from '../useServerFilteredList';
import { TraceDetailPanel, initialPanelWidth } from './TraceDetailPanel';
import { TraceList } from './TraceList';
import { TRACE_FILTER_DEFINITIONS, TRACE_LIST_LIMIT, traceListSummary, traceQuery, traceStillShownQuery } from './traceFilters';

// Another view asks to show a span; a new object each time.
export interface TraceOpenRequest {
  traceId: string;
  spanId: string;
  nonce: number;
}

interface TracesViewProps {
  liveTraces: TraceSummary[];
  // Traces in the store (from the statistics), to say when the list shows only the newest.
  storedTraceCount?: number;
  active: boolean;
  renderSpanAnnotations?: (span: Span) => ReactNode;
  openRequest?: TraceOpenRequest | null;
}

// One more than the list shows, so the view knows when there are more.
const queryTraces = (clauses: FilterClause[], signal: AbortSignal) =>
  fetchTraces({ ...traceQuery(clauses), limit: TRACE_LIST_LIMIT + 1 }, signal);

function isTypingTarget(target: EventTarget | null): boolean {
  return target instanceof HTMLElement && ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName);
}

export function TracesView({ liveTraces, storedTraceCount, active, renderSpanAnnotations, openRequest }: TracesViewProps) {
  const [clauses, setClauses] = useState<FilterClause[]>([]);
  const list = useServerFilteredList(clauses, liveTraces, queryTraces, 'Failed to filter traces');
  const shownTraces = useMemo(() => list.items.slice(0, TRACE_LIST_LIMIT), [list.items]);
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
  // The open trace's summary as the server last confirmed it, while newer
  // traces keep it out of the list.
  const [offListEntry, setOffListEntry] = useState<TraceSummary | null>(null);
  // Only the newest detail request may land.
  const loadCounter = useRef(0);
  // Bumped whenever the user opens or closes a trace: a linked trace that
  // loads after that does not take over.
  const selectionCounter = useRef(0);
  const backgroundReloadFor = useRef('');

  const closeNow = useCallback(() => {
    loadCounter.current++;
    selectionCounter.current++;
    setSelectedTraceId(null);
    setDetail(null);
    setDetailLoading(false);
    setSelectedSpanIndex(null);
    setOffListEntry(null);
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
    selectionCounter.current++;
    setClosing(false);
    setSelectedTraceId(trace.traceId);
    setSelectedSpanIndex(null);
    setDetail(null);
    setOffListEntry(null);
    backgroundReloadFor.current = '';
    loadDetail(trace.traceId, false);
  };

  // A span link into another trace opens that trace at the linked span, when
  // the store still holds it; otherwise the open trace stays.
  const openLinkedTrace = async (traceId: string, spanId: string): Promise<boolean> => {
    const selection = selectionCounter.current;
    let loaded: TraceDetail;
    try {
      loaded = await fetchTraceDetail(traceId);
    } catch {
      return false;
    }
    if (selection !== selectionCounter.current) return true;
    selectionCounter.current++;
    loadCounter.current++;
    const spanIndex = loaded.spans?.findIndex((span) => span.spanId === spanId) ?? -1;
    setClosing(false);
    setSelectedTraceId(loaded.traceId || traceId);
    setDetail(loaded);
    setDetailLoading(false);
    setSelectedSpanIndex(spanIndex >= 0 ? spanIndex : null);
    setOffListEntry(null);
    backgroundReloadFor.current = '';
    return true;
  };

  // A span asked for from another view opens like a followed link.
  const openLinkedTraceRef = useRef(openLinkedTrace);
  useEffect(() => {
    openLinkedTraceRef.current = openLinkedTrace;
  });
  useEffect(() => {
    if (openRequest) void openLinkedTraceRef.current(openRequest.traceId, openRequest.spanId);
  }, [openRequest]);

  const listed = useMemo(
    () => (selectedTraceId ? list.items.find((trace) => trace.traceId === selectedTraceId) : undefined),
    [list.items, selectedTraceId],
  );

  // The open trace stays open while the store holds it and the filters let
  // it through, also when newer traces push it off the list: each list that
  // does not show it is checked with the server (one check at a time; a
  // list that arrives during a check is checked after it).
  const checkState = useRef<{ running: boolean; again: boolean }>({ running: false, again: false });
  const checkInputs = useRef({ selectedTraceId, clauses });
  useEffect(() => {
    checkInputs.current = { selectedTraceId, clauses };
  }, [selectedTraceId, clauses]);
  const checkStillShown = useCallback(() => {
    const state = checkState.current;
    if (state.running) {
      state.again = true;
      return;
    }
    const { selectedTraceId: traceId, clauses: asked } = checkInputs.current;
    if (!traceId) return;
    const query = traceStillShownQuery(asked, traceId);
    if (!query) {
      closeNow();
      return;
    }
    state.running = true;
    state.again = false;
    fetchTraces(query).then(
      (found) => {
        const current = checkInputs.current;
        if (current.selectedTraceId === traceId && current.clauses === asked) {
          if (found.length === 0) closeNow();
          else setOffListEntry(found[0]);
        }
      },
      // A check that failed proves nothing: the trace stays open.
      () => {},
    ).finally(() => {
      state.running = false;
      if (state.again) checkStillShown();
    });
  }, [closeNow]);

  useEffect(() => {
    if (!selectedTraceId || list.isFiltering || listed) return;
    checkStillShown();
  }, [list.items, list.isFiltering, listed, selectedTraceId, checkStillShown]);

  // More spans arrived for the open trace: refresh it quietly.
  const entry = listed ?? (offListEntry?.traceId === selectedTraceId ? offListEntry : undefined);
  useEffect(() => {
    if (!selectedTraceId || !detail || detail.traceId !== selectedTraceId) return;
    if (!entry || entry.spanCount === detail.spanCount) return;
    const marker = `${selectedTraceId}:${entry.spanCount}`;
    if (backgroundReloadFor.current === marker) return;
    backgroundReloadFor.current = marker;
    loadDetail(selectedTraceId, true);
  }, [entry, detail, selectedTraceId, loadDetail]);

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

  return (
    <div className="view">
      <FilterBar
        label="Trace filters"
        definitions={TRACE_FILTER_DEFINITIONS}
        clauses={clauses}
        onChange={setClauses}
        suggest={suggest}
        busy={list.isFiltering}
        summary={
          list.filterError
            ? undefined
            : traceListSummary({
                shown: shownTraces.length,
                filtered: list.isFiltered,
                // A filtered answer says "more" by its extra row; the live list by the store's count.
                total: list.isFiltered ? undefined : storedTraceCount,
                more: list.isFiltered && list.items.length > TRACE_LIST_LIMIT,
              })
        }
      />
      <div className="view-body">
        <TraceList traces={shownTraces} selectedTraceId={selectedTraceId} onSelect={selectTrace} list={list} />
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
            onOpenLinkedTrace={openLinkedTrace}
            renderSpanAnnotations={renderSpanAnnotations}
          />
        )}
      </div>
    </div>
  );
}
