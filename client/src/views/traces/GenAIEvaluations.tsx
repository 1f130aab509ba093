import type { GenAIEvaluation } from './genaiEvaluations';

// The evaluation chip of a waterfall row: how many evaluations, how many failed.
export function EvaluationChip({ evaluations }: { evaluations: GenAIEvaluation[] }) {
  if (evaluations.length === 0) return null;
  const failed = evaluations.filter((e) => e.failed).length;
  return (
    <span
      className={`evaluation-chip${failed > 0 ? ' failed' : ''}`}
      title={`${evaluations.length} evaluation${evaluations.length === 1 ? '' : 's'}, ${failed} failed`}
    >
      {failed > 0 ? `✗ ${failed}/${evaluations.length} eval` : `✓ ${evaluations.length} eval`}
    </span>
  );
}

function text(value: unknown): string {
  return value === undefined ? '' : String(value);
}

// The GenAI evaluations section of the span details.
export function GenAIEvaluations({ evaluations }: { evaluations: GenAIEvaluation[] }) {
  if (evaluations.length === 0) return null;
  return (
    <section className="genai-evaluations" aria-label="GenAI evaluations">
      <h3>GenAI evaluations</h3>
      <ul>
        {evaluations.map((e, i) => (
          <li key={i} className={e.failed ? 'failed' : 'passed'}>
            <span className="evaluation-status">{e.failed ? 'failed' : 'passed'}</span>
            <strong>{e.name || 'evaluation'}</strong>
            {e.scoreValue !== undefined && <span>score {text(e.scoreValue)}</span>}
            {e.scoreLabel && <span>{e.scoreLabel}</span>}
            {e.outcome && <span>outcome {e.outcome}</span>}
            {e.passed !== undefined && <span>passed {text(e.passed)}</span>}
            {e.errorType && <span>error {e.errorType}</span>}
            {e.explanation && <p className="muted small">{e.explanation}</p>}
          </li>
        ))}
      </ul>
    </section>
  );
}
