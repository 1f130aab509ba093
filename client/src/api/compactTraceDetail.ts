// The trace detail in its compact form (`?form=compact`): resources and
// scopes are listed once, each span names its own by position and leaves
// out the trace id. A 10,000-span trace then travels and parses in far less
// than its full form; the spans are made whole again here.
import type { Resource, Scope, Span, TraceDetail } from '../telemetry/types';

export const COMPACT_TRACE_QUERY = '?form=compact';

type CompactSpan = Omit<Span, 'traceId' | 'resource' | 'scope'> & { resourceIndex?: number; scopeIndex?: number };

export interface CompactTraceDetail extends Omit<TraceDetail, 'spans'> {
  resources?: Resource[] | null;
  scopes?: Scope[] | null;
  spans: CompactSpan[] | null;
}

// The detail as the full form has it. Spans of one resource share one
// resource object (and likewise scopes): read them, never change them.
export function expandCompactTraceDetail(compact: CompactTraceDetail): TraceDetail {
  const { resources, scopes, spans, ...detail } = compact;
  return {
    ...detail,
    spans:
      spans?.map((own): Span => {
        const { resourceIndex, scopeIndex, ...rest } = own;
        return {
          traceId: detail.traceId,
          ...rest,
          resource: resources?.[resourceIndex ?? -1] ?? {},
          scope: scopes?.[scopeIndex ?? -1] ?? {},
        };
      }) ?? null,
  };
}
