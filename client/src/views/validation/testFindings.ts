// Findings as the server writes them, for the tests of this folder.
import type { SignalRef, ValidationFinding } from '../../telemetry/types';

export function finding(
  fields: Partial<Omit<ValidationFinding, 'signal'>> & { signal?: Partial<SignalRef> } = {},
): ValidationFinding {
  const { signal, ...rest } = fields;
  return {
    entityKey: 'span:t1:s1',
    source: 'weaver',
    ruleId: 'deprecated_attribute',
    severity: 'violation',
    message: 'Replace http.method with http.request.method.',
    signal: { type: 'span', serviceName: 'shop', traceId: 't1', spanId: 's1', spanName: 'GET /cart', ...signal },
    updatedAt: '2026-03-01T10:00:00Z',
    ...rest,
  };
}
