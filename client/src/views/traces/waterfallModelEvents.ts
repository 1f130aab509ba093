import type { Span } from '../../telemetry/types';
import { formatDurationMs, parseTimeMs } from '../../util/time';

export interface EventMark {
  leftPercent: number;
  isException: boolean;
  // What hovering the mark tells: the event's name and time into the span,
  // and for an exception its type and message.
  text: string;
}

function textAttribute(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined;
}

// Marks for a span's events on the trace's timeline (percent of the trace).
export function spanEventMarks(span: Span, traceStartMs: number, traceDurationMs: number): EventMark[] {
  const events = span.events ?? [];
  if (events.length === 0) return [];
  const spanStart = parseTimeMs(span.startTimeUnixNano);
  return events.flatMap((event) => {
    const at = parseTimeMs(event.timeUnixNano);
    if (!Number.isFinite(at)) return [];
    const leftPercent = traceDurationMs > 0 ? Math.min(100, Math.max(0, ((at - traceStartMs) / traceDurationMs) * 100)) : 0;
    const isException = event.name === 'exception';
    const into = Number.isFinite(spanStart) ? ` at +${formatDurationMs(at - spanStart)}` : '';
    let text = `${event.name}${into}`;
    if (isException) {
      const type = textAttribute(event.attributes?.['exception.type']);
      const message = textAttribute(event.attributes?.['exception.message']);
      const detail = [type, message].filter(Boolean).join(': ');
      if (detail) text += ` — ${detail}`;
    }
    return [{ leftPercent, isException, text }];
  });
}
