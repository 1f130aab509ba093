// What the Cloud view computes from the cloud status and the form: input
// checks, per-signal row texts, the connection state the shell shows, and
// which status changes make open dialogs and messages stale.
import type { CloudSignalStatus, CloudStatus } from '../../api/cloudStatus';
import type { CloudConnectionState } from '../../app/LiveControls';
import { formatCount } from '../../util/formatCount';

export const CLOUD_MESSAGES = {
  invalidStatus: 'Ondrel returned an invalid cloud status.',
  statusLoadFailed: 'Could not load cloud connection status.',
  controlsFailed: 'Could not enable cloud connection controls.',
  invalidSession: 'Ondrel returned an invalid browser cloud control session.',
  noVersion: 'Ondrel cloud state is unavailable. Refresh and try again.',
  badRegion: 'Enter a valid Brevane Cloud region.',
  noToken: 'Paste the access token secret.',
  longToken: 'Access token must be 4,096 UTF-8 bytes or fewer.',
  notConfirmed: 'Brevane Cloud did not confirm the connection.',
  connected: 'Cloud destination connected.',
  enabled: 'Remote export enabled.',
  disabled: 'Remote export disabled.',
  forgotten: 'Cloud key forgotten.',
  retry: 'Cloud controls refreshed. Retry the action.',
  requestFailed: 'The cloud connection request failed.',
  readOnly:
    'Cloud controls need the Telemetry Explorer address that kelvra printed when it started: it carries the launch token made at that start. Open that address to connect, enable or forget.',
} as const;

// The server's answer when a browser session is no longer valid.
export const SESSION_INVALID_ERROR = 'browser cloud control session is not valid';

export const STATUS_POLL_MS = 5_000;
export const NOTICE_MS = 4_000;
const REGION_PATTERN = /^[a-z]{2,12}[0-9]+$/;
const MAX_TOKEN_BYTES = 4096;

export type Checked<T> = { ok: true; value: T } | { ok: false; error: string };

export function checkRegion(raw: string): Checked<string> {
  const region = raw.trim().toLowerCase();
  if (region.length > 32 || !REGION_PATTERN.test(region)) return { ok: false, error: CLOUD_MESSAGES.badRegion };
  return { ok: true, value: region };
}

export function checkAccessToken(raw: string): Checked<string> {
  const token = raw.trim();
  if (token === '') return { ok: false, error: CLOUD_MESSAGES.noToken };
  if (new TextEncoder().encode(token).length > MAX_TOKEN_BYTES) return { ok: false, error: CLOUD_MESSAGES.longToken };
  return { ok: true, value: token };
}

export function connectionState(status: CloudStatus | null): CloudConnectionState {
  if (!status) return 'disconnected';
  if (status.connected) return 'connected';
  if (status.metrics.configured || status.traces.configured) return 'configured';
  return 'disconnected';
}

export type SignalKind = 'metrics' | 'traces';
export type RowTone = 'neutral' | 'good' | 'warning' | 'bad';

export interface SignalRow {
  label: string;
  counts: string;
  state: string;
  tone: RowTone;
}

function plural(n: number, one: string, many: string): string {
  return `${formatCount(n)} ${n === 1 ? one : many}`;
}

interface LastExport {
  time?: unknown;
  success?: unknown;
  error?: unknown;
}

function lastExportOf(signal: CloudSignalStatus): LastExport | null {
  const value = signal.lastExport;
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as LastExport) : null;
}

// `formatTime` turns the attempt's RFC 3339 time into what the row shows.
export function signalRow(
  kind: SignalKind,
  signal: CloudSignalStatus | null,
  formatTime: (time: string) => string,
): SignalRow {
  const label = kind === 'metrics' ? 'Metrics' : 'Traces';
  if (!signal) return { label, counts: '', state: 'Waiting for Ondrel', tone: 'neutral' };
  const items =
    kind === 'metrics'
      ? plural(signal.exportedItems, 'point', 'points')
      : plural(signal.exportedItems, 'span', 'spans');
  const counts = `${items} · ${plural(signal.exportedBatches, 'batch', 'batches')}`;
  if (!signal.enabled) return { label, counts, state: 'Remote export off', tone: 'neutral' };
  const last = lastExportOf(signal);
  if (last && last.success === false) {
    const error = typeof last.error === 'string' && last.error.trim() !== '' ? last.error : '';
    return { label, counts, state: error ? `Failed: ${error}` : 'Last export failed', tone: 'bad' };
  }
  if (last && last.success === true) {
    const time = typeof last.time === 'string' ? formatTime(last.time) : '';
    return {
      label,
      counts,
      state: time ? `Last export ${time}` : 'Last export succeeded',
      tone: signal.failedBatches > 0 ? 'warning' : 'good',
    };
  }
  return { label, counts, state: 'Waiting for telemetry', tone: 'neutral' };
}

function sameRealm(a: CloudStatus, b: CloudStatus): boolean {
  return (a.realm ?? '').trim().toLowerCase() === (b.realm ?? '').trim().toLowerCase();
}

// Whether a new status makes what the page shows stale: a change of
// version, connection, realm or either signal's configured flag closes an
// open forget dialog; those or an enabled flag clear errors and notices.
export function statusChange(
  previous: CloudStatus | null,
  next: CloudStatus | null,
): { closeForget: boolean; clearMessages: boolean } {
  if (!previous || !next) return { closeForget: false, clearMessages: false };
  const closeForget =
    previous.version !== next.version ||
    previous.connected !== next.connected ||
    !sameRealm(previous, next) ||
    previous.metrics.configured !== next.metrics.configured ||
    previous.traces.configured !== next.traces.configured;
  const clearMessages =
    closeForget ||
    previous.enabled !== next.enabled ||
    previous.metrics.enabled !== next.metrics.enabled ||
    previous.traces.enabled !== next.traces.enabled;
  return { closeForget, clearMessages };
}
