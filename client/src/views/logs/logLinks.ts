import { encodeClauses, setUrlState } from '../../app/urlState';
import type { FilterClause } from '../../filters/types';

// Address parameters of the logs and traces views, shared by the links
// between them.
export const LOG_FILTER_PARAM = 'lf';
export const TRACE_PARAM = 'trace';
export const SPAN_PARAM = 'span';

// The log filters that list one trace's records, or one span's.
export function relatedLogClauses(traceId: string, spanId?: string): FilterClause[] {
  const clauses: FilterClause[] = [{ key: 'traceId', op: 'eq', value: traceId }];
  if (spanId) clauses.push({ key: 'spanId', op: 'eq', value: spanId });
  return clauses;
}

// Opens the Logs tab filtered to a trace (and span); Back returns.
export function openRelatedLogs(traceId: string, spanId?: string): void {
  setUrlState({ tab: 'logs', [LOG_FILTER_PARAM]: encodeClauses(relatedLogClauses(traceId, spanId)) });
}

// Opens the Traces tab at a trace, with the span selected when given.
export function openTraceAt(traceId: string, spanId?: string): void {
  setUrlState({ tab: 'traces', [TRACE_PARAM]: traceId, [SPAN_PARAM]: spanId || null });
}
