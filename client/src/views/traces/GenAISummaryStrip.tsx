import type { TraceDetail } from '../../telemetry/types';
import { formatNumber } from '../../util/time';
import './genaiFlow.css';
import { GenAIFlowOverview } from './GenAIFlowOverview';
import { GENAI_FILTER_KINDS, genAIFilterTotals, summaryChipText, type GenAIFilter } from './genaiFilters';

interface GenAISummaryStripProps {
  detail: TraceDetail;
  selectedSpanId: string | null;
  filter: GenAIFilter | null;
  onFilterChange(filter: GenAIFilter | null): void;
  onSelectSpan(spanId: string): void;
}

// The GenAI part above the waterfall: call counts, tokens and models, the
// trace-wide GenAI filters, and the flow overview when the trace has steps.
export function GenAISummaryStrip({ detail, selectedSpanId, filter, onFilterChange, onSelectSpan }: GenAISummaryStripProps) {
  const genAI = detail.genAI;
  if (!genAI?.isGenAI) return null;
  const tokens = genAI.tokens ?? { input: 0, output: 0, total: 0 };
  const models = genAI.modelNames ?? [];
  const totals = genAIFilterTotals(genAI.flowNodes);
  return (
    <div className="genai-summary">
      <section className="genai-strip" aria-label="GenAI summary">
        <span className="tag tag-genai">GenAI</span>
        <span>
          <strong>{genAI.llmCalls ?? 0}</strong> LLM
        </span>
        <span>
          <strong>{genAI.toolCalls ?? 0}</strong> tool
        </span>
        <span title={`input ${formatNumber(tokens.input ?? 0)} · output ${formatNumber(tokens.output ?? 0)}`}>
          <strong>{formatNumber(tokens.total ?? 0)}</strong> tokens
        </span>
        {models.length > 0 && <span className="muted">models: {models.join(', ')}</span>}
        <span className="genai-filters" role="group" aria-label="GenAI filters">
          {GENAI_FILTER_KINDS.filter((kind) => totals[kind] > 0).map((kind) => {
            const active = filter?.kind === kind && filter.nodeId === undefined;
            return (
              <button
                key={kind}
                type="button"
                className={`genai-counter counter-${kind}${active ? ' active' : ''}`}
                aria-pressed={active}
                onClick={() => onFilterChange(active ? null : { kind })}
              >
                {summaryChipText(kind, totals[kind])}
              </button>
            );
          })}
          {filter && (
            <button type="button" className="link-button small" onClick={() => onFilterChange(null)}>
              clear filter
            </button>
          )}
        </span>
      </section>
      {genAI.flowNodes && genAI.flowNodes.length > 0 && (
        <GenAIFlowOverview
          genAI={genAI}
          selectedSpanId={selectedSpanId}
          filter={filter}
          onFilterChange={onFilterChange}
          onSelectSpan={onSelectSpan}
        />
      )}
    </div>
  );
}
