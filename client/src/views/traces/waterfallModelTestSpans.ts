import type { Span } from '../../telemetry/types';

// A span of service "api" starting `startMs` after a fixed instant, for the
// waterfall tests.
export function testSpan(id: string, parent: string | undefined, startMs: number, durationMs: number, extra: Partial<Span> = {}): Span {
  const at = (ms: number) => new Date(Date.UTC(2024, 0, 1) + ms).toISOString();
  return {
    traceId: 't',
    spanId: id,
    parentSpanId: parent,
    name: id,
    kind: 'INTERNAL',
    startTimeUnixNano: at(startMs),
    endTimeUnixNano: at(startMs + durationMs),
    durationMs,
    status: { code: 'UNSET' },
    resource: { serviceName: 'api' },
    ...extra,
  };
}
