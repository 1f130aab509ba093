import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { fetchTraceDetail, fetchTraces } from '../../api/endpoints';
import { setUrlState, useUrlClauses, useUrlParam, type HistoryMode } from '../../app/urlState';
import { FilterBar } from '../../filters/FilterBar';
import type { FilterClause } from '../../filters/types';
import type { Span, TraceDetail, TraceSummary } from '../../telemetry/types';
import { SPAN_PARAM, TRACE_PARAM } from '../logs/logLinks';
import { serverSuggestionSource } from '../suggestions';
import { useServerFilteredList } from '../useServerFilteredList';
import { TraceDetailPanel, initialPanelWidth } from './TraceDetailPanel';
import { TraceList } from './TraceList';
import { useDetailPanel } from '../../components/useDetailPanel';
import {
  TRACE_FILTER_DEFINITIONS,
  TRACE_FILTER_KEYS,
  TRACE_LIST_LIMIT,
  traceListSummary,
  traceQuery,
  traceStillShownQuery,
} from './traceFilters';
import './traces.css';
import { formatTraceSort, nextTraceSort, parseTraceSort, sortTraces, type TraceSortKey } from './traceListOrder';

// Address parameters of this view (the open trace and span are shared with
// the links from the logs view).
export const FILTER_PARAM = 'tf';
const SORT_PARAM = 'tsort';

interface TracesViewProps {
  liveTraces: TraceSummary[];
  // The live list has not come in yet.
  liveTracesLoading?: boolean;
  // Traces in the store (from the statistics), to say when the list shows only the newest.
  storedTraceCount?: number;
  active: boolean;
  renderSpanAnnotations?: (span: Span) => ReactNode;
}

// One more than the list shows, so the view knows when there are more.
const queryTraces = (clauses: FilterClause[], signal: AbortSignal) =>
  fetchTraces({ ...traceQuery(clauses), limit: TRACE_LIST_LIMIT + 1 }, signal);

// The open trace and span, the filters and the order live in the address:
// opening a trace or a span pushes a history entry, so Back returns to what
// was on screen before, and a reload or a shared link opens the same view.
export function TracesView({ liveTraces, liveTracesLoading, storedTraceCount, active, renderSpanAnnotations }: TracesViewProps) {
  const [clauses, setClauses] = useUrlClauses(FILTER_PARAM, TRACE_FILTER_KEYS);
  const [sortText, setSortText] = useUrlParam(SORT_PARAM);
  const sort = useMemo(() => parseTraceSort(sortText), [sortText]);
  const [selectedTraceId] = useUrlParam(TRACE_PARAM);
  const [selectedSpanId] = useUrlParam(SPAN_PARAM);

  const list = useServerFilteredList(clauses, liveTraces, queryTraces, 'Failed to filter traces');
  const shownTraces = useMemo(() => sortTraces(list.items.slice(0, TRACE_LIST_LIMIT), sort), [list.items, sort]);
  const suggest = useMemo(
    () => serverSuggestionSource('traceFilterValues', traceQuery, clauses, TRACE_FILTER_DEFINITIONS),
    [clauses],
  );

  const [detail, setDetail] = useState<TraceDetail | null>(null);
  const [detailLoading, setDetailLoading] = useState(false);
  // The open trace is no longer in the store (its sender exited, or newer
  // spans pushed it out): it stays on screen with a notice.
  const [gone, setGone] = useState(false);
  // The open trace's summary as the server last confirmed it, while newer
  // traces keep it out of the list.
  const [offListEntry, setOffListEntry] = useState<TraceSummary | null>(null);
  // Only the newest detail request may land.
  const loadCounter = useRef(0);
  const loadedTraceId = useRef<string | null>(null);
  const backgroundReloadFor = useRef('');

  // Closing is a change of address; the panel's state follows it (below).
  const closeNow = useCallback((mode: HistoryMode = 'push') => {
    setUrlState({ [TRACE_PARAM]: null, [SPAN_PARAM]: null }, mode);
  }, []);
  // Escape closes the open span first, then the trace.
  const panel = useDetailPanel({
    open: !!selectedTraceId,
    active,
    initialWidth: () => initialPanelWidth(window.innerWidth),
    onClosed: closeNow,
    escapeStep: useCallback(() => {
      if (!selectedSpanId) return false;
      setUrlState({ [SPAN_PARAM]: null });
      return true;
    }, [selectedSpanId]),
  });
  const { closing, keepOpen } = panel;

  // A trace's detail asked for on the click that opens it, before the
  // address changes and the view renders: a large trace takes the server a
  // while, and the request should not wait for the page.
  const clickedDetail = useRef<{ traceId: string; answer: Promise<TraceDetail> } | null>(null);

  const loadDetail = useCallback((traceId: string, background: boolean) => {
    const request = ++loadCounter.current;
    if (!background) setDetailLoading(true);
    const clicked = clickedDetail.current;
    clickedDetail.current = null;
    const answer = !background && clicked?.traceId === traceId ? clicked.answer : fetchTraceDetail(traceId);
    answer.then(
      (loaded) => {
        if (request !== loadCounter.current) return;
        loadedTraceId.current = traceId;
        setDetail(loaded);
        setDetailLoading(false);
      },
      () => {
        if (request !== loadCounter.current) return;
        setDetailLoading(false);
        setGone(true);
      },
    );
  }, []);

  // The address names the open trace: load it whenever it changes (by a
  // click, Back/Forward, a link from another view or a reload).
  useEffect(() => {
    setGone(false);
    setOffListEntry(null);
    backgroundReloadFor.current = '';
    if (!selectedTraceId) {
      loadCounter.current++;
      loadedTraceId.current = null;
      setDetail(null);
      setDetailLoading(false);
      keepOpen();
      return;
    }
    if (loadedTraceId.current === selectedTraceId) return;
    setDetail(null);
    loadDetail(selectedTraceId, false);
  }, [selectedTraceId, loadDetail, keepOpen]);

  // A detail loaded for another trace is never shown under this one.
  const shownDetail = detail && loadedTraceId.current === selectedTraceId ? detail : null;
  const spans = shownDetail?.spans;
  const selectedSpanIndex = useMemo(() => {
    if (!selectedSpanId || !spans) return null;
    const index = spans.findIndex((span) => span.spanId === selectedSpanId);
    return index >= 0 ? index : null;
  }, [spans, selectedSpanId]);

  const selectTrace = (trace: TraceSummary) => {
    if (trace.traceId === selectedTraceId && !closing) return;
    if (trace.traceId !== selectedTraceId) {
      const answer = fetchTraceDetail(trace.traceId);
      // Taken by the load below; a failure is handled there.
      answer.catch(() => {});
      clickedDetail.current = { traceId: trace.traceId, answer };
    }
    keepOpen();
    setUrlState({ [TRACE_PARAM]: trace.traceId, [SPAN_PARAM]: null });
  };

  const selectSpan = (index: number | null) => {
    const spanId = index === null ? null : (spans?.[index]?.spanId ?? null);
    setUrlState({ [SPAN_PARAM]: spanId });
  };

  // A span link into another trace opens that trace at the linked span, when
  // the store still holds it; otherwise the open trace stays.
  const openLinkedTrace = async (traceId: string, spanId: string): Promise<boolean> => {
    let loaded: TraceDetail;
    try {
      loaded = await fetchTraceDetail(traceId);
    } catch {
      return false;
    }
    const id = loaded.traceId || traceId;
    loadCounter.current++;
    loadedTraceId.current = id;
    setDetail(loaded);
    setDetailLoading(false);
    keepOpen();
    setUrlState({ [TRACE_PARAM]: id, [SPAN_PARAM]: spanId });
    return true;
  };

  const listed = useMemo(
    () => (selectedTraceId ? list.items.find((trace) => trace.traceId === selectedTraceId) : undefined),
    [list.items, selectedTraceId],
  );

  // The open trace stays open while the filters let it through, also when
  // newer traces push it off the list: each list that does not show it is
  // checked with the server (one check at a time; a list that arrives during
  // a check is checked after it). A trace the store no longer holds stays
  // open with a notice; one the filters now rule out closes.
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
      closeNow('replace');
      return;
    }
    state.running = true;
    state.again = false;
    const stillCurrent = () => {
      const current = checkInputs.current;
      return current.selectedTraceId === traceId && current.clauses === asked;
    };
    fetchTraces(query)
      .then(async (found) => {
        if (!stillCurrent()) return;
        if (found.length > 0) {
          setOffListEntry(found[0]);
          return;
        }
        const stored = asked.length > 0 ? await fetchTraces({ filters: { traceId }, limit: 1 }) : [];
        if (!stillCurrent()) return;
        if (stored.length > 0) closeNow('replace');
        else setGone(true);
      })
      // A check that failed proves nothing: the trace stays open.
      .catch(() => {})
      .finally(() => {
        state.running = false;
        if (state.again) checkStillShown();
      });
  }, [closeNow]);

  useEffect(() => {
    if (!selectedTraceId || gone || list.isFiltering || listed) return;
    checkStillShown();
  }, [list.items, list.isFiltering, listed, selectedTraceId, gone, checkStillShown]);

  // More spans arrived for the open trace: refresh it quietly. Fewer spans
  // (the oldest left the store) leave the loaded trace as it is.
  const entry = listed ?? (offListEntry?.traceId === selectedTraceId ? offListEntry : undefined);
  useEffect(() => {
    if (!selectedTraceId || !detail || loadedTraceId.current !== selectedTraceId || gone) return;
    if (!entry || entry.spanCount <= detail.spanCount) return;
    const marker = `${selectedTraceId}:${entry.spanCount}`;
    if (backgroundReloadFor.current === marker) return;
    backgroundReloadFor.current = marker;
    loadDetail(selectedTraceId, true);
  }, [entry, detail, selectedTraceId, gone, loadDetail]);

  const onSort = (key: TraceSortKey) => setSortText(formatTraceSort(nextTraceSort(sort, key)), 'replace');

  return (
    <div className="view">
      <FilterBar
        label="Trace filters"
        definitions={TRACE_FILTER_DEFINITIONS}
        clauses={clauses}
        onChange={(next) => setClauses(next)}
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
        <TraceList
          traces={shownTraces}
          selectedTraceId={selectedTraceId}
          onSelect={selectTrace}
          list={list}
          loading={!list.isFiltered && !!liveTracesLoading}
          sort={sort}
          onSort={onSort}
          reservedRight={selectedTraceId ? panel.width : 0}
        />
        {selectedTraceId && (
          <TraceDetailPanel
            traceId={selectedTraceId}
            detail={shownDetail}
            loading={detailLoading}
            gone={gone}
            panel={panel}
            selectedSpanIndex={selectedSpanIndex}
            onSelectSpan={selectSpan}
            onOpenLinkedTrace={openLinkedTrace}
            renderSpanAnnotations={renderSpanAnnotations}
          />
        )}
      </div>
    </div>
  );
}
