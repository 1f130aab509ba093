import { describe, expect, it } from 'vitest';
import type { Span, TraceDetail } from '../telemetry/types';
import { expandCompactTraceDetail, type CompactTraceDetail } from './compactTraceDetail';

type CompactSpan = NonNullable<CompactTraceDetail['spans']>[number];

const checkout = { serviceName: 'checkout', attributes: { 'service.name': 'checkout', 'host.name': 'a' } };
const payments = { serviceName: 'payments', attributes: { 'service.name': 'payments' } };
const http = { name: 'http', version: '1.2.0' };

function span(spanId: string, parentSpanId: string | undefined, resource: Span['resource'], scope: Span['scope']): Span {
  return {
    traceId: 'ab'.repeat(16),
    spanId,
    ...(parentSpanId ? { parentSpanId } : {}),
    name: `op ${spanId}`,
    kind: 'SERVER',
    startTimeUnixNano: '2026-12-16T03:04:05.000001Z',
    endTimeUnixNano: '2026-12-16T03:04:05.000002Z',
    durationMs: 0.001,
    status: { code: 'UNSET' },
    attributes: { n: spanId },
    events: [],
    links: [],
    resource,
    scope,
  };
}

describe('expandCompactTraceDetail', () => {
  it('gives back the full form: trace id, resource and scope put back in their places', () => {
    const full: TraceDetail = {
      traceId: 'ab'.repeat(16),
      rootSpanName: 'op 1',
      serviceName: 'checkout',
      spanCount: 3,
      durationMs: 0.001,
      status: 'unset',
      spans: [span('1', undefined, checkout, http), span('2', '1', payments, {}), span('3', '1', checkout, http)],
    };
    const compact: CompactTraceDetail = {
      traceId: full.traceId,
      rootSpanName: 'op 1',
      serviceName: 'checkout',
      spanCount: 3,
      durationMs: 0.001,
      status: 'unset',
      resources: [checkout, payments],
      scopes: [http, {}],
      spans: full.spans!.map((whole, i) => {
        const own: Partial<Span> = { ...whole };
        delete own.traceId;
        delete own.resource;
        delete own.scope;
        return { ...own, resourceIndex: [0, 1, 0][i], scopeIndex: [0, 1, 0][i] } as CompactSpan;
      }),
    };
    const expanded = expandCompactTraceDetail(compact);
    expect(expanded).toEqual(full);
    // Same key order as the full form, so nothing downstream sees a difference.
    expect(Object.keys(expanded.spans![1])).toEqual(Object.keys(full.spans![1]));
    expect(Object.keys(expanded)).toEqual(Object.keys(full));
  });

  it('keeps a trace without spans as such', () => {
    const compact: CompactTraceDetail = {
      traceId: 'cd'.repeat(16),
      rootSpanName: '',
      spanCount: 0,
      durationMs: 0,
      status: 'unset',
      resources: null,
      scopes: null,
      spans: null,
    };
    expect(expandCompactTraceDetail(compact)).toEqual({
      traceId: 'cd'.repeat(16),
      rootSpanName: '',
      spanCount: 0,
      durationMs: 0,
      status: 'unset',
      spans: null,
    });
  });
});
