import { describe, expect, it } from 'vitest';
import { applyUpdate, mergeValidation, normalizeValidationSnapshot } from './applyUpdate';
import { INITIAL_LIVE_STATE, liveReducer, type LiveAction, type LiveState } from './liveState';
import { EMPTY_TELEMETRY, type ValidationSnapshot } from './types';

function snapshot(runId: string, findings: string[], hasResult = true): ValidationSnapshot {
  return normalizeValidationSnapshot({
    summary: { status: 'ready', hasResult, resultRunId: runId },
    findings: findings.map((ruleId) => ({ ruleId, severity: 'violation' })),
    issues: findings.map((key) => ({ key })),
  })!;
}

describe('applyUpdate', () => {
  it('replaces lists, reads null as empty and clears the error', () => {
    const state = { ...EMPTY_TELEMETRY, error: 'Disconnected. Reconnecting...', logs: [{ body: 'x' }] as never[] };
    const next = applyUpdate(state, 'logs', null);
    expect(next.logs).toEqual([]);
    expect(next.error).toBeNull();
    expect(applyUpdate(state, 'traces', [{ traceId: 'a' }]).traces).toHaveLength(1);
  });

  it('fills a missing service list of the statistics', () => {
    expect(applyUpdate(EMPTY_TELEMETRY, 'stats', { traceCount: 2 }).stats).toMatchObject({
      traceCount: 2,
      logCount: 0,
      serviceNames: [],
    });
  });

  it('ignores unknown signals', () => {
    expect(applyUpdate(EMPTY_TELEMETRY, 'weather', [1, 2])).toBe(EMPTY_TELEMETRY);
  });

  it('gives a validation snapshot its missing maps and issue fields', () => {
    const v = normalizeValidationSnapshot({
      summary: { status: 'ready' },
      issues: [
        {
          key: 'span:cart:rule',
          findings: [{ severity: 'violation' }, { severity: 'violation' }, { severity: 'information' }],
          improvementCount: 4,
        },
      ],
    })!;
    expect(v.summary.severityCounts).toEqual({});
    expect(v.summary.signalCounts).toEqual({});
    expect(v.findings).toEqual([]);
    expect(v.issues[0]).toMatchObject({
      message: '',
      targetLabel: '',
      count: 0,
      violationCount: 2,
      improvementCount: 4,
      informationCount: 1,
      affectedEntityCount: 0,
    });
    expect(normalizeValidationSnapshot({ summary: {}, issues: [{}] })!.issues[0].findings).toEqual([]);
  });
});

describe('mergeValidation', () => {
  it('keeps shown findings and issues for the same result run', () => {
    const shown = snapshot('run-3', ['a', 'b']);
    const incoming = snapshot('run-3', []);
    incoming.summary.stale = true;
    const merged = mergeValidation(shown, incoming);
    expect(merged.summary.stale).toBe(true);
    expect(merged.findings).toBe(shown.findings);
    expect(merged.issues).toBe(shown.issues);
  });

  it.each([
    ['another run', snapshot('run-4', ['c'])],
    ['no result', snapshot('run-3', ['c'], false)],
    ['no run id', snapshot('', ['c'])],
  ])('takes the whole update for %s', (_name, incoming) => {
    expect(mergeValidation(snapshot('run-3', ['a']), incoming)).toBe(incoming);
  });
});

describe('pause buffer', () => {
  const run = (actions: LiveAction[], start: LiveState = INITIAL_LIVE_STATE) => actions.reduce(liveReducer, start);
  const metricsUpdate: LiveAction = { type: 'update', signal: 'metrics', data: [{ name: 'm' }] };
  const validationUpdate: LiveAction = { type: 'update', signal: 'validation', data: snapshot('run-1', ['a']) };

  it('shows validation at once and telemetry only after resume', () => {
    const paused = run([{ type: 'pause' }, metricsUpdate, validationUpdate]);
    expect(paused.visible.metrics).toEqual([]);
    expect(paused.visible.validation?.findings).toHaveLength(1);
    expect(paused.hasNewUpdates).toBe(true);
    expect(paused.buffer?.validation?.findings).toHaveLength(1);

    const resumed = liveReducer(paused, { type: 'resume' });
    expect(resumed.visible.metrics).toHaveLength(1);
    expect(resumed.visible.validation?.findings).toHaveLength(1);
    expect(resumed).toMatchObject({ paused: false, buffer: null, hasNewUpdates: false });
  });

  it('does not create a buffer for validation alone', () => {
    const state = run([{ type: 'pause' }, validationUpdate]);
    expect(state.buffer).toBeNull();
    expect(state.hasNewUpdates).toBe(false);
  });

  it('flushes the buffer without resuming', () => {
    const state = run([{ type: 'pause' }, metricsUpdate, { type: 'flush' }]);
    expect(state).toMatchObject({ paused: true, buffer: null, hasNewUpdates: false });
    expect(state.visible.metrics).toHaveLength(1);
  });

  it('a second pause keeps the buffer; a paused-update only raises the badge', () => {
    const once = run([{ type: 'pause' }, metricsUpdate]);
    expect(liveReducer(once, { type: 'pause' })).toBe(once);
    expect(run([{ type: 'pause' }, { type: 'paused-update' }])).toMatchObject({ hasNewUpdates: true, buffer: null });
  });

  it('a reload replaces the data, empties the buffer and keeps the connection error', () => {
    const broken = run([{ type: 'pause' }, metricsUpdate, { type: 'error', error: 'down' }]);
    const reloaded = liveReducer(broken, { type: 'loaded', state: { ...EMPTY_TELEMETRY, logs: [{ body: 'b' }] as never[] } });
    expect(reloaded).toMatchObject({ paused: true, buffer: null, hasNewUpdates: false });
    expect(reloaded.visible.logs).toHaveLength(1);
    expect(reloaded.visible.error).toBe('down');
  });

  it('shows each part of a load as it arrives, keeping the others', () => {
    const withMetrics = run([metricsUpdate]);
    const traces = [{ traceId: 't' }] as never[];
    const state = liveReducer(withMetrics, { type: 'loaded-part', part: { traces } });
    expect(state.visible.traces).toBe(traces);
    expect(state.visible.metrics).toBe(withMetrics.visible.metrics);
    // Only a trace list tells that the (maybe empty) list is known.
    expect([withMetrics.tracesLoaded, state.tracesLoaded]).toEqual([false, true]);
    expect(run([{ type: 'pause' }, { type: 'loaded', state: EMPTY_TELEMETRY }, { type: 'resume' }]).tracesLoaded).toBe(true);
  });
});
