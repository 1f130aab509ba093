import type { TraceDetail } from '../../telemetry/types';
import { formatNumber } from '../../util/time';

// The GenAI line above the waterfall: call counts, tokens and models of a
// GenAI trace. The flow overview drawing takes this place when it exists.
export function GenAISummaryStrip({ detail }: { detail: TraceDetail }) {
  const genAI = detail.genAI;
  if (!genAI?.isGenAI) return null;
  const tokens = (genAI.tokens ?? {}) as { input?: number; output?: number; total?: number };
  const models = Array.isArray(genAI.modelNames) ? (genAI.modelNames as string[]) : [];
  const llmCalls = typeof genAI.llmCalls === 'number' ? genAI.llmCalls : 0;
  const toolCalls = typeof genAI.toolCalls === 'number' ? genAI.toolCalls : 0;
  return (
    <section className="genai-strip" aria-label="GenAI summary">
      <span className="tag tag-genai">GenAI</span>
      <span>
        <strong>{llmCalls}</strong> LLM
      </span>
      <span>
        <strong>{toolCalls}</strong> tool
      </span>
      <span title={`input ${formatNumber(tokens.input ?? 0)} · output ${formatNumber(tokens.output ?? 0)}`}>
        <strong>{formatNumber(tokens.total ?? 0)}</strong> tokens
      </span>
      {models.length > 0 && <span className="muted">models: {models.join(', ')}</span>}
    </section>
  );
}
