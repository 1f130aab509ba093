import { describe, expect, it } from 'vitest';
import { buildIssues } from './issueGrouping';
import { finding } from './testFindings';
import { issueVariants, variantsBySeverity } from './variants';

describe('issueVariants', () => {
  it('groups findings by rule, severity, message and context, one sample per entity', () => {
    const [issue] = buildIssues([
      finding({ entityKey: 'span:t1:s1', context: { attribute_name: 'http.method', attribute_value: 'GET' } }),
      finding({ entityKey: 'span:t2:s2', context: { attribute_value: 'GET', attribute_name: 'http.method' }, signal: { traceId: 't2', spanId: 's2' } }),
      // The same entity twice gives one sample.
      finding({ entityKey: 'span:t2:s2', context: { attribute_name: 'http.method', attribute_value: 'GET' }, signal: { traceId: 't2', spanId: 's2' } }),
      finding({ entityKey: 'span:t3:s3', context: { attribute_name: 'http.method', attribute_value: 'POST' }, signal: { traceId: 't3', spanId: 's3' } }),
    ]);
    const variants = issueVariants(issue);
    expect(variants.map((v) => [v.context, v.findings.length, v.samples.map((s) => s.traceId)])).toEqual([
      [[['attribute_name', 'http.method'], ['attribute_value', 'GET']], 3, ['t1', 't2']],
      [[['attribute_name', 'http.method'], ['attribute_value', 'POST']], 1, ['t3']],
    ]);
    expect(variants[0].samples[0]).toEqual({
      key: 'span:t1:s1',
      label: 'GET /cart',
      detail: 'shop · trace t1',
      traceId: 't1',
      spanId: 's1',
    });
  });

  it('lists log bodies as the samples of a log issue', () => {
    const log = (entityKey: string, logBody: string) =>
      finding({ entityKey, message: 'Use code.function.name', signal: { type: 'log', logBody, traceId: undefined, spanId: undefined } });
    const [issue] = buildIssues([log('log:1', 'payment failed'), log('log:2', 'payment retried')]);
    const [variant] = issueVariants(issue);
    expect(variant.samples.map((s) => [s.label, s.traceId])).toEqual([
      ['payment failed', undefined],
      ['payment retried', undefined],
    ]);
  });

  it('sorts variants from the most severe, then by how many entities got them', () => {
    const metric = { type: 'metric', metricName: 'm', traceId: undefined, spanId: undefined };
    const [issue] = buildIssues([
      finding({ entityKey: 'a', ruleId: 'unit', severity: 'improvement', signal: metric }),
      finding({ entityKey: 'a', ruleId: 'type', severity: 'information', signal: metric }),
      finding({ entityKey: 'b', ruleId: 'type', severity: 'information', signal: metric }),
      finding({ entityKey: 'a', ruleId: 'name', severity: 'information', signal: metric }),
      finding({ entityKey: 'a', ruleId: 'odd', severity: 'notice', signal: metric }),
    ]);
    const variants = issueVariants(issue);
    expect(variants.map((v) => v.ruleId)).toEqual(['unit', 'type', 'name', 'odd']);
    expect(variantsBySeverity(variants).map((s) => [s.severity, s.variants.length, s.findingCount])).toEqual([
      ['improvement', 1, 1],
      ['information', 2, 3],
      ['notice', 1, 1],
    ]);
  });
});
