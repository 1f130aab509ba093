// The full load of state that runs at start and after every reconnect.
// Each part degrades on its own so the shell always renders.
import {
  fetchLogs,
  fetchMetrics,
  fetchStats,
  fetchTraces,
  fetchValidationLatest,
  fetchValidationSummary,
} from '../api/endpoints';
import { normalizeValidationSnapshot, snapshotFromSummary } from './applyUpdate';
import type { TelemetryState, TraceSummary, ValidationSnapshot } from './types';

declare global {
  interface Window {
    // The trace list's body, asked for by the page itself before this
    // script arrived (see index.html).
    kelvraEarlyTraceList?: Promise<string>;
  }
}

// The trace list asked for before the application first renders, so its
// answer travels while the page's script starts up; the first load takes
// it, later loads ask afresh. The page's own early request is used when
// there is one; one that failed is asked again.
let earlyTraces: Promise<TraceSummary[]> | null = null;
// That list once it is in, so the application's first render can show it.
let arrivedEarlyTraces: TraceSummary[] | null = null;

export function startEarlyTraceLoad(): void {
  if (earlyTraces) return;
  const pageRequest = typeof window === 'undefined' ? undefined : window.kelvraEarlyTraceList;
  if (typeof window !== 'undefined') window.kelvraEarlyTraceList = undefined;
  earlyTraces = (pageRequest ? pageRequest.then(traceListFromBody) : Promise.reject(new Error('no early request')))
    .catch(() => fetchTraces({}))
    .catch(() => [])
    .then((traces) => {
      arrivedEarlyTraces = earlyTraces ? traces : null;
      return traces;
    });
}

// The early trace list when it has arrived and no load has taken it yet.
export function arrivedEarlyTraceList(): TraceSummary[] | null {
  return arrivedEarlyTraces;
}

// A list route's body: a list, or null (or nothing) for an empty one.
export function traceListFromBody(body: string): TraceSummary[] {
  const value: unknown = body === '' ? null : JSON.parse(body);
  return Array.isArray(value) ? (value as TraceSummary[]) : [];
}

function takeTraces(): Promise<TraceSummary[]> {
  const early = earlyTraces;
  earlyTraces = null;
  arrivedEarlyTraces = null;
  return early ?? fetchTraces({}).catch(() => []);
}

async function loadValidation(): Promise<ValidationSnapshot | null> {
  let summary;
  try {
    summary = await fetchValidationSummary();
  } catch {
    return null;
  }
  const summaryOnly = snapshotFromSummary(summary);
  if (!summaryOnly.summary.hasResult) return summaryOnly;
  try {
    return normalizeValidationSnapshot(await fetchValidationLatest()) ?? summaryOnly;
  } catch {
    return summaryOnly;
  }
}

// `onPart` gets each part as soon as it arrives, so a view can draw its own
// data without waiting for the largest answer (ten thousand log records
// take far longer to send and parse than a hundred trace summaries).
export async function loadTelemetry(onPart?: (part: Partial<TelemetryState>) => void): Promise<TelemetryState> {
  const part = <K extends keyof TelemetryState>(key: K) => (value: TelemetryState[K]) => {
    onPart?.({ [key]: value } as Partial<TelemetryState>);
    return value;
  };
  const [traces, metrics, logs, stats, validation] = await Promise.all([
    takeTraces().then(part('traces')),
    fetchMetrics({}).catch(() => []).then(part('metrics')),
    fetchLogs({}).catch(() => []).then(part('logs')),
    fetchStats().catch(() => null).then(part('stats')),
    loadValidation().then(part('validation')),
  ]);
  return { error: null, traces, metrics, logs, stats, validation };
}
