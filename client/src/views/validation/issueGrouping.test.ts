import { describe, expect, it } from 'vitest';
import { buildIssues, findingVariantKey, issueKey, issueTargetLabel, sortValidationFindings } from './issueGrouping';
import { finding } from './testFindings';

describe('issue keys and target labels', () => {
  it.each([
    ['span', finding(), 'span:shop:deprecated_attribute:GET /cart', 'GET /cart'],
    ['span event counts as span', finding({ signal: { type: 'span_event', spanName: 'exception' } }), 'span:shop:deprecated_attribute:exception', 'exception'],
    ['unnamed span', finding({ signal: { spanName: undefined } }), 'span:shop:deprecated_attribute:', 'Unnamed span'],
    [
      'metric ignores the rule',
      finding({ ruleId: 'unit_mismatch', signal: { type: 'metric', metricName: 'http.server.duration', scopeName: 'otel', traceId: undefined, spanId: undefined } }),
      'metric:shop:otel:http.server.duration',
      'http.server.duration',
    ],
    ['resource', finding({ ruleId: 'missing_service_name', signal: { type: 'resource', serviceName: '' } }), 'resource::missing_service_name', 'Resource'],
    [
      'log with a rule about its body',
      finding({ ruleId: 'log_body_empty', message: 'Give the record a body', signal: { type: 'log', logBody: 'hello', scopeName: 'app' } }),
      'log:shop:app:log_body_empty:hello',
      'hello',
    ],
    [
      'log with another rule',
      finding({ ruleId: 'deprecated_attribute', message: 'Use code.function.name', signal: { type: 'log', logBody: 'hello', scopeName: 'app' } }),
      'log:shop:app:deprecated_attribute',
      'shop logs',
    ],
    [
      'log without service falls back to the scope',
      finding({ message: 'Use code.function.name', signal: { type: 'LOG', serviceName: undefined, scopeName: 'app', logBody: 'x' } }),
      'log::app:deprecated_attribute',
      'app logs',
    ],
    [
      'other types carry the label',
      finding({ signal: { type: 'Profile', serviceName: 'shop', spanName: undefined } }),
      'profile:shop::deprecated_attribute:Profile',
      'Profile',
    ],
  ])('%s', (_name, f, key, label) => {
    expect(issueKey(f)).toBe(key);
    expect(issueTargetLabel(f)).toBe(label);
  });

  it('finds a body rule through its context too', () => {
    const f = finding({ ruleId: 'x', message: 'y', context: { field: 'Log.Body' }, signal: { type: 'log', logBody: 'b' } });
    expect(issueKey(f)).toBe('log:shop::x:b');
  });
});

describe('variant keys', () => {
  it('sorts context keys and writes non-string values as JSON', () => {
    const a = finding({ context: { b: 2.5, a: 'GET', c: { n: [1, true] } } });
    const b = finding({ context: { c: { n: [1, true] }, a: 'GET', b: 2.5 } });
    expect(findingVariantKey(a)).toBe(findingVariantKey(b));
    expect(findingVariantKey(a).split('\u001f').slice(3)).toEqual(['a=GET', 'b=2.5', 'c={"n":[1,true]}']);
    expect(findingVariantKey(finding({ context: { a: '2.5' } }))).not.toBe(findingVariantKey(finding({ context: { a: 2 } })));
  });
});

describe('buildIssues', () => {
  it('counts the same advice on three entities once and the entities three times', () => {
    const issues = buildIssues(
      ['s1', 's2', 's3'].map((spanId) => finding({ entityKey: `span:t1:${spanId}`, signal: { spanId } })),
    );
    expect(issues).toHaveLength(1);
    expect(issues[0]).toMatchObject({ count: 1, violationCount: 1, affectedEntityCount: 3 });
  });

  it('merges rules on one metric, keeping the highest severity and the newest message', () => {
    const metric = { type: 'metric', metricName: 'queue.depth', traceId: undefined, spanId: undefined };
    const [issue] = buildIssues([
      finding({ ruleId: 'unit', severity: 'improvement', message: 'newer', signal: metric, updatedAt: '2026-03-01T10:00:02Z' }),
      finding({ ruleId: 'deprecated', severity: 'violation', message: 'older', signal: metric, updatedAt: '2026-03-01T10:00:01Z' }),
    ]);
    expect(issue).toMatchObject({
      severity: 'violation',
      message: 'newer',
      count: 2,
      violationCount: 1,
      improvementCount: 1,
      informationCount: 0,
      firstSeen: '2026-03-01T10:00:01Z',
      lastSeen: '2026-03-01T10:00:02Z',
    });
  });

  it('compares times as times, not as text', () => {
    const [issue] = buildIssues([
      finding({ message: 'later', updatedAt: '2026-03-01T10:00:00.5Z' }),
      finding({ message: 'earlier', updatedAt: '2026-03-01T10:00:00.25Z' }),
    ]);
    expect(issue.message).toBe('later');
    expect(issue.firstSeen).toBe('2026-03-01T10:00:00.25Z');
  });

  it.each([
    ['a body all findings share', ['b1', 'b1', ''], 'b1'],
    ['bodies that disagree', ['b1', 'b2'], 'Log records'],
    ['no body at all', ['', ''], 'Log records'],
  ])('labels a nameless log issue with %s', (_name, bodies, label) => {
    const findings = bodies.map((logBody, i) =>
      finding({ entityKey: `log:${i}`, message: 'Use code.function.name', signal: { type: 'log', serviceName: '', logBody } }),
    );
    expect(buildIssues(findings)[0].targetLabel).toBe(label);
  });

  it.each([
    ['one attribute', ['deployment.env', 'deployment.env'], 'deployment.env'],
    ['two attributes', ['a.b', 'c.d'], 'shop'],
  ])('labels a resource issue naming %s', (_name, names, label) => {
    const findings = names.map((name) =>
      finding({ ruleId: 'deprecated_attribute', context: { attribute_name: name }, signal: { type: 'resource' } }),
    );
    expect(buildIssues(findings)[0].targetLabel).toBe(label);
  });

  it('ranks issues by violations, improvements, information, variants, then service and label', () => {
    const issues = buildIssues([
      finding({ severity: 'information', ruleId: 'i', signal: { spanName: 'a' } }),
      finding({ severity: 'improvement', ruleId: 'm', signal: { spanName: 'b' } }),
      finding({ severity: 'violation', ruleId: 'v', signal: { spanName: 'z', serviceName: 'b-svc' } }),
      finding({ severity: 'violation', ruleId: 'v', signal: { spanName: 'y', serviceName: 'a-svc' } }),
      finding({ severity: 'violation', ruleId: 'v', signal: { spanName: 'x', serviceName: 'a-svc' } }),
      finding({ severity: 'violation', ruleId: 'v', message: 'second variant', signal: { spanName: 'w', serviceName: 'c-svc' } }),
      finding({ severity: 'violation', ruleId: 'v', signal: { spanName: 'w', serviceName: 'c-svc' } }),
    ]);
    expect(issues.map((i) => i.targetLabel)).toEqual(['w', 'x', 'y', 'z', 'b', 'a']);
  });

  it('orders findings inside an issue from the mildest, then by service, label and time', () => {
    const sorted = sortValidationFindings([
      finding({ severity: 'violation', signal: { serviceName: 'a' } }),
      finding({ severity: 'information', signal: { serviceName: 'b' }, updatedAt: '2026-03-01T10:00:02Z' }),
      finding({ severity: 'information', signal: { serviceName: 'b' }, updatedAt: '2026-03-01T10:00:01Z' }),
      finding({ severity: 'information', signal: { serviceName: 'a', spanName: 'z' } }),
      finding({ severity: 'weird' }),
    ]);
    expect(sorted.map((f) => `${f.severity}/${f.signal.serviceName}/${f.updatedAt.slice(-3)}`)).toEqual([
      'weird/shop/00Z',
      'information/a/00Z',
      'information/b/01Z',
      'information/b/02Z',
      'violation/a/00Z',
    ]);
  });

  it('survives findings that lack their optional parts', () => {
    const bare = { entityKey: 'k', source: 'weaver', ruleId: 'r', severity: 'violation', message: 'm', updatedAt: '' };
    const issues = buildIssues([bare as never]);
    expect(issues[0]).toMatchObject({ key: ':::r:signal', signalType: '', targetLabel: 'signal', count: 1 });
  });
});
