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
import type { TelemetryState, ValidationSnapshot } from './types';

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

export async function loadTelemetry(): Promise<TelemetryState> {
  const [traces, metrics, logs, stats, validation] = await Promise.all([
    fetchTraces({}).catch(() => []),
    fetchMetrics({}).catch(() => []),
    fetchLogs({}).catch(() => []),
    fetchStats().catch(() => null),
    loadValidation(),
  ]);
  return { error: null, traces, metrics, logs, stats, validation };
}
