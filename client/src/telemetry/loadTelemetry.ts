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

// The trace list asked for before the application first renders (see
// main.tsx), so its answer travels while the page's script starts up; the
// first load takes it, later loads ask afresh.
let earlyTraces: Promise<TraceSummary[]> | null = null;

export function startEarlyTraceLoad(): void {
  earlyTraces ??= fetchTraces({}).catch(() => []);
}

function takeTraces(): Promise<TraceSummary[]> {
  const early = earlyTraces;
  earlyTraces = null;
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
