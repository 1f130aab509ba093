import { describe, expect, it } from 'vitest';
import type { CloudSignalStatus, CloudStatus } from '../../api/cloudStatus';
import { CLOUD_MESSAGES, checkAccessToken, checkRegion, connectionState, signalRow, statusChange } from './cloudControls';

const VERSION_A = 'A'.repeat(43);
const VERSION_B = 'B'.repeat(43);

const signal = (extra: Partial<CloudSignalStatus> = {}): CloudSignalStatus => ({
  configured: true,
  enabled: true,
  exportedBatches: 0,
  exportedItems: 0,
  failedBatches: 0,
  lastExport: null,
  ...extra,
});

const status = (extra: Partial<CloudStatus> = {}): CloudStatus => ({
  connected: true,
  enabled: true,
  realm: 'us0',
  version: VERSION_A,
  metrics: signal(),
  traces: signal(),
  ...extra,
});

describe('checkRegion', () => {
  it.each([
    [' US0 ', { ok: true, value: 'us0' }],
    ['eu10', { ok: true, value: 'eu10' }],
    ['us', { ok: false, error: CLOUD_MESSAGES.badRegion }],
    ['u0', { ok: false, error: CLOUD_MESSAGES.badRegion }],
    ['us-0', { ok: false, error: CLOUD_MESSAGES.badRegion }],
    ['abcdefghijklm0', { ok: false, error: CLOUD_MESSAGES.badRegion }],
    [`ab${'1'.repeat(31)}`, { ok: false, error: CLOUD_MESSAGES.badRegion }],
  ])('%j', (raw, want) => expect(checkRegion(raw)).toEqual(want));
});

describe('checkAccessToken', () => {
  it('trims, needs a secret and counts UTF-8 bytes', () => {
    expect(checkAccessToken('  abc  ')).toEqual({ ok: true, value: 'abc' });
    expect(checkAccessToken('   ')).toEqual({ ok: false, error: CLOUD_MESSAGES.noToken });
    expect(checkAccessToken('a'.repeat(4096)).ok).toBe(true);
    // 2,049 two-byte characters: 4,098 bytes.
    expect(checkAccessToken('é'.repeat(2049))).toEqual({ ok: false, error: CLOUD_MESSAGES.longToken });
  });
});

describe('connectionState', () => {
  it.each([
    [null, 'disconnected'],
    [status(), 'connected'],
    [status({ connected: false, traces: signal({ configured: false }) }), 'configured'],
    [status({ connected: false, metrics: signal({ configured: false }), traces: signal({ configured: false }) }), 'disconnected'],
  ] as const)('%#', (value, want) => expect(connectionState(value)).toBe(want));
});

describe('signalRow', () => {
  const at = (time: string) => `at ${time}`;
  it.each([
    ['before a status', 'metrics', null, '', 'Waiting for Ondrel', 'neutral'],
    ['off', 'metrics', signal({ enabled: false, exportedItems: 1, exportedBatches: 1 }), '1 point · 1 batch', 'Remote export off', 'neutral'],
    ['waiting', 'traces', signal(), '0 spans · 0 batches', 'Waiting for telemetry', 'neutral'],
    [
      'failed with an error',
      'traces',
      signal({ failedBatches: 1, lastExport: { time: 't', success: false, error: 'HTTP 401' } }),
      '0 spans · 0 batches',
      'Failed: HTTP 401',
      'bad',
    ],
    ['failed without one', 'traces', signal({ lastExport: { time: 't', success: false } }), '0 spans · 0 batches', 'Last export failed', 'bad'],
    [
      'exported',
      'metrics',
      signal({ exportedItems: 1200, exportedBatches: 3, lastExport: { time: 't1', success: true } }),
      '1,200 points · 3 batches',
      'Last export at t1',
      'good',
    ],
    [
      'exported after failures',
      'traces',
      signal({ exportedItems: 1, exportedBatches: 1, failedBatches: 2, lastExport: { time: 't2', success: true } }),
      '1 span · 1 batch',
      'Last export at t2',
      'warning',
    ],
  ] as const)('%s', (_name, kind, value, counts, state, tone) => {
    const row = signalRow(kind, value, at);
    expect(row).toMatchObject({ counts, state, tone });
  });
});

describe('statusChange', () => {
  it.each([
    ['nothing changed', status(), { closeForget: false, clearMessages: false }],
    ['a new version', status({ version: VERSION_B }), { closeForget: true, clearMessages: true }],
    ['realm in another case', status({ realm: ' US0 ' }), { closeForget: false, clearMessages: false }],
    ['another realm', status({ realm: 'eu0' }), { closeForget: true, clearMessages: true }],
    ['a signal configured no more', status({ traces: signal({ configured: false }) }), { closeForget: true, clearMessages: true }],
    ['export switched', status({ metrics: signal({ enabled: false }) }), { closeForget: false, clearMessages: true }],
    ['counters only', status({ metrics: signal({ exportedBatches: 9 }) }), { closeForget: false, clearMessages: false }],
  ])('%s', (_name, next, want) => expect(statusChange(status(), next)).toEqual(want));

  it('ignores the first status', () => {
    expect(statusChange(null, status())).toEqual({ closeForget: false, clearMessages: false });
  });
});
