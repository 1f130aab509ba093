import { useEffect, useMemo, useState, type ReactNode } from 'react';
import { CopyButton } from '../../components/CopyButton';
import { SidePanel } from '../../components/SidePanel';
import { SplitResizer } from '../../components/SplitResizer';
import { PanelHeader } from '../../components/PanelHeader';
import type { DetailPanel } from '../../components/useDetailPanel';
import { RelatedLogs, relatedLogCount, useRelatedLogs } from '../logs/RelatedLogs';
import type { Span, TraceDetail } from '../../telemetry/types';
import { formatDurationMs } from '../../util/time';
import { SpanFindingChip } from '../validation/FindingChip';
import { EvaluationChip, GenAIEvaluations } from './GenAIEvaluations';
import { GenAISummaryStrip } from './GenAISummaryStrip';
import { spanEvaluations, type GenAIEvaluation } from './genaiEvaluations';
import { genAIFilterSpanIds, type GenAIFilter } from './genaiFilters';
import { SpanDetails } from './SpanDetails';
import { TraceStatusBadge } from './TraceList';
import { Waterfall } from './Waterfall';
import { useStagedWaterfall } from './useStagedWaterfall';
import { formatCount } from '../../util/formatCount';
import './traceDetailPanel.css';

export const PANEL_MIN_WIDTH = 560;
export const PANEL_MAX_WIDTH = 1600;

// min(1600, viewport − 320), at least 560, and never wider than the window
// (an editor side panel can be 500 px wide).
export function initialPanelWidth(viewportWidth: number): number {
  return Math.min(viewportWidth, Math.max(PANEL_MIN_WIDTH, Math.min(PANEL_MAX_WIDTH, viewportWidth - 320)));
}

interface TraceDetailPanelProps {
  traceId: string;
  detail: TraceDetail | null;
  loading: boolean;
  // The store no longer holds the trace: what was loaded stays, with a notice.
  gone: boolean;
  panel: DetailPanel;
  selectedSpanIndex: number | null;
  onSelectSpan(index: number | null): void;
  // Opens another stored trace at a linked span; false when the store no longer holds it.
  onOpenLinkedTrace(traceId: string, spanId: string): Promise<boolean>;
  renderSpanAnnotations?: (span: Span) => ReactNode;
}

export function TraceDetailPanel(props: TraceDetailPanelProps) {
  const { traceId, detail, loading, selectedSpanIndex, onSelectSpan } = props;
  const spans = detail?.spans ?? null;
  const model = useStagedWaterfall(spans);
  const selectedSpan = selectedSpanIndex !== null ? spans?.[selectedSpanIndex] : undefined;
  const [genAIFilter, setGenAIFilter] = useState<GenAIFilter | null>(null);
  useEffect(() => setGenAIFilter(null), [traceId]);
  const genAI = detail?.genAI?.isGenAI ? detail.genAI : undefined;
  const highlighted = useMemo(() => genAIFilterSpanIds(genAI?.flowNodes, genAIFilter), [genAI, genAIFilter]);
  // Evaluations per span, only for GenAI traces.
  const evaluations = useMemo(() => {
    const bySpan = new Map<Span, GenAIEvaluation[]>();
    if (!genAI) return bySpan;
    for (const span of spans ?? []) {
      const found = spanEvaluations(span);
      if (found.length > 0) bySpan.set(span, found);
    }
    return bySpan;
  }, [genAI, spans]);

  const [view, setView] = useState<'waterfall' | 'logs'>('waterfall');
  useEffect(() => setView('waterfall'), [traceId]);
  const logs = useRelatedLogs(traceId, undefined, detail?.spanCount);
  // Span details sit beside the waterfall, so it keeps its rows; the split
  // is dragged (or moved with the arrow keys) on the line between them.
  const [detailsWidth, setDetailsWidth] = useState(420);

  const selectSpanById = (spanId: string) => {
    const index = spans?.findIndex((span) => span.spanId === spanId) ?? -1;
    if (index >= 0) onSelectSpan(index);
  };

  return (
    <SidePanel label="Trace detail" panel={props.panel} minWidth={PANEL_MIN_WIDTH} maxWidth={PANEL_MAX_WIDTH}>
      <PanelHeader heading={detail?.rootSpanName ?? 'Trace'} headingTitle={detail?.rootSpanName} subject="trace detail" onClose={props.panel.close}>
        <div className="id-with-copy">
          <span className="muted small">Trace ID</span>
          <code>{traceId}</code>
          <CopyButton text={traceId} label="Copy trace ID" />
        </div>
        {detail && (
          <div className="panel-facts">
            <TraceStatusBadge status={detail.status} />
            <span>{detail.serviceName || 'unknown service'}</span>
            <span>
              {formatCount(detail.spanCount)} span{detail.spanCount === 1 ? '' : 's'}
            </span>
            <span>{formatDurationMs(detail.durationMs)}</span>
            {model.errorCount > 0 && (
              <span className="error-count">
                {model.errorCount} error span{model.errorCount === 1 ? '' : 's'}
              </span>
            )}
          </div>
        )}
      </PanelHeader>
      {props.gone && (
        <p className="trace-gone-notice" role="status">
          {detail
            ? 'This trace is no longer in the store (its sender exited or newer data replaced it). What was loaded stays here until you close it.'
            : 'This trace is not in the store (its sender exited or newer data replaced it).'}
        </p>
      )}
      {loading && !detail && (
        <div className="panel-loading" role="status">
          <span className="spinner" aria-hidden="true" /> Loading trace…
        </div>
      )}
      {detail && (
        <div className="subtabs trace-view-tabs" role="tablist" aria-label="Trace views">
          <button type="button" role="tab" aria-selected={view === 'waterfall'} className={view === 'waterfall' ? 'selected' : undefined} onClick={() => setView('waterfall')}>
            Spans
          </button>
          <button type="button" role="tab" aria-selected={view === 'logs'} className={view === 'logs' ? 'selected' : undefined} onClick={() => setView('logs')}>
            Logs
            {relatedLogCount(logs) !== undefined && <span className="subtab-count">{relatedLogCount(logs)}</span>}
          </button>
        </div>
      )}
      {detail && view === 'logs' && (
        <div className="trace-logs">
          <RelatedLogs traceId={traceId} state={logs} />
        </div>
      )}
      {detail && view === 'waterfall' && (
        <div className={`trace-body${selectedSpan ? ' with-span' : ''}`}>
          <GenAISummaryStrip
            detail={detail}
            selectedSpanId={selectedSpan?.spanId ?? null}
            filter={genAIFilter}
            onFilterChange={setGenAIFilter}
            onSelectSpan={selectSpanById}
          />
          <div className="trace-split">
          <Waterfall
            model={model}
            selectedIndex={selectedSpanIndex}
            onSelect={onSelectSpan}
            highlighted={highlighted}
            renderChips={(span) => (
              <>
                <SpanFindingChip traceId={span.traceId} spanId={span.spanId} />
                <EvaluationChip evaluations={evaluations.get(span) ?? []} />
              </>
            )}
          />
          {selectedSpan && (
            <SplitResizer width={detailsWidth} minWidth={300} maxWidth={900} onResize={setDetailsWidth} label="Resize span details" />
          )}
          {selectedSpan && (
            <SpanDetails
              width={detailsWidth}
              key={`${traceId}|${selectedSpanIndex}`}
              span={selectedSpan}
              onSelectSpan={selectSpanById}
              onOpenLinkedTrace={props.onOpenLinkedTrace}
              onClose={() => onSelectSpan(null)}
              annotations={
                <>
                  {props.renderSpanAnnotations?.(selectedSpan)}
                  <GenAIEvaluations evaluations={evaluations.get(selectedSpan) ?? []} />
                </>
              }
            />
          )}
          </div>
        </div>
      )}
    </SidePanel>
  );
}
