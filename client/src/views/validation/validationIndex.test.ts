import { describe, expect, it } from 'vitest';
import type { LogRecord } from '../../telemetry/types';
import { finding } from './testFindings';
import {
  EMPTY_VALIDATION_INDEX,
  buildValidationIndex,
  logFindings,
  metricFindings,
  snapshotFindings,
  spanFindings,
  traceFindings,
} from './validationIndex';

const metric = (serviceName: string | undefined, severity = 'improvement') =>
  finding({ severity, signal: { type: 'metric', metricName: 'queue.depth', serviceName, traceId: undefined, spanId: undefined } });

const log = (fields: { serviceName?: string; traceId?: string; spanId?: string }) =>
  finding({ severity: 'information', signal: { type: 'log', logBody: 'paid', spanName: undefined, traceId: undefined, spanId: undefined, ...fields } });

const record = (fields: Partial<LogRecord>): LogRecord => ({ timeUnixNano: '', body: 'paid', ...fields });

describe('buildValidationIndex', () => {
  const index = buildValidationIndex([
    finding({ severity: 'information' }),
    finding({ severity: 'violation', signal: { type: 'span_event', spanId: 's2' } }),
    finding({ severity: 'improvement', signal: { spanId: 's2' } }),
    metric('shop'),
    metric(undefined, 'violation'),
    log({ serviceName: 'shop', traceId: 't1', spanId: 's1' }),
    log({ serviceName: undefined }),
    finding({ signal: { type: 'resource', traceId: undefined, spanId: undefined } }),
  ]);

  it('marks a trace with the findings of all its spans, span events included', () => {
    expect(traceFindings(index, 't1')).toMatchObject({ severity: 'violation' });
    expect(traceFindings(index, 't1')!.findings).toHaveLength(3);
    expect(traceFindings(index, 't9')).toBeUndefined();
  });

  it('marks each span with its own highest severity', () => {
    expect(spanFindings(index, 't1', 's1')).toMatchObject({ severity: 'information' });
    expect(spanFindings(index, 't1', 's2')).toMatchObject({ severity: 'violation' });
    expect(spanFindings(index, 't1', 's2')!.findings).toHaveLength(2);
    expect(spanFindings(index, 't2', 's1')).toBeUndefined();
  });

  it.each([
    ['the service', 'shop', 'improvement'],
    ['no service: findings without one', undefined, 'violation'],
    ['another service: findings without one', 'billing', 'violation'],
  ])('finds metrics by name and %s', (_name, service, severity) => {
    expect(metricFindings(index, 'queue.depth', service)?.severity).toBe(severity);
  });

  it.each([
    ['body, trace, span and service', record({ traceId: 't1', spanId: 's1', resource: { serviceName: 'shop' } }), 1],
    ['body alone, for findings without a service', record({ resource: { serviceName: 'billing' } }), 1],
    ['nothing when the trace differs', record({ traceId: 't2', spanId: 's1', resource: { serviceName: 'shop' } }), 0],
    ['nothing for another body', record({ body: 'refunded' }), 0],
  ])('finds log records by %s', (_name, r, count) => {
    expect(logFindings(index, r)?.findings.length ?? 0).toBe(count);
  });

  it('is the shared empty index without findings', () => {
    expect(buildValidationIndex([])).toBe(EMPTY_VALIDATION_INDEX);
  });
});

describe('snapshotFindings', () => {
  it('takes the issues’ findings when the snapshot has only issues', () => {
    const f = finding();
    expect(snapshotFindings({ findings: [], issues: [{ findings: [f] } as never] })).toEqual([f]);
    expect(snapshotFindings({ findings: [f], issues: [{ findings: [finding(), finding()] } as never] })).toEqual([f]);
    expect(snapshotFindings(null)).toEqual([]);
  });
});
