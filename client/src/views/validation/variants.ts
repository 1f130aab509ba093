// The variants of an issue: its findings grouped by rule, severity, message
// and context, each with the samples (spans, metrics, log records...) that
// got that advice.
import type { ValidationFinding, ValidationIssue } from '../../telemetry/types';
import {
  SEVERITIES,
  findingVariantKey,
  formatSignalLabel,
  normalizeSignalType,
  severityRank,
  signalOf,
  sortedContext,
} from './issueGrouping';

export interface VariantSample {
  // The entity the finding belongs to: one sample per entity.
  key: string;
  label: string;
  detail: string;
  // Set for spans, so the sample can open its trace.
  traceId?: string;
  spanId?: string;
}

export interface FindingVariant {
  key: string;
  ruleId: string;
  severity: string;
  message: string;
  context: [string, string][];
  findings: ValidationFinding[];
  samples: VariantSample[];
}

function joinDetail(parts: (string | undefined)[]): string {
  return parts.filter((part) => part).join(' · ');
}

export function findingSample(finding: ValidationFinding): VariantSample {
  const signal = signalOf(finding);
  const key = finding.entityKey || JSON.stringify(signal);
  switch (normalizeSignalType(signal.type)) {
    case 'span':
      return {
        key,
        label: signal.spanName || (signal.spanId ? `span ${signal.spanId}` : 'Unnamed span'),
        detail: joinDetail([signal.serviceName, signal.traceId && `trace ${signal.traceId}`]),
        ...(signal.traceId && signal.spanId ? { traceId: signal.traceId, spanId: signal.spanId } : {}),
      };
    case 'log':
      // Log issues are about records: the body is what tells them apart.
      return {
        key,
        label: signal.logBody || '(empty body)',
        detail: joinDetail([signal.serviceName, signal.scopeName, signal.traceId && `trace ${signal.traceId}`]),
      };
    case 'metric':
      return { key, label: signal.metricName || 'Unnamed metric', detail: joinDetail([signal.serviceName, signal.scopeName]) };
    case 'resource':
      return { key, label: signal.serviceName || 'Resource without service.name', detail: '' };
    default:
      return { key, label: formatSignalLabel(signal), detail: joinDetail([signal.serviceName, signal.scopeName]) };
  }
}

// Most severe first; among equals, the one seen on most entities.
export function issueVariants(issue: ValidationIssue): FindingVariant[] {
  const variants = new Map<string, FindingVariant>();
  const sampleKeys = new Map<string, Set<string>>();
  for (const finding of issue.findings) {
    const key = findingVariantKey(finding);
    let variant = variants.get(key);
    if (!variant) {
      variant = {
        key,
        ruleId: finding.ruleId ?? '',
        severity: finding.severity ?? '',
        message: finding.message ?? '',
        context: sortedContext(finding),
        findings: [],
        samples: [],
      };
      variants.set(key, variant);
      sampleKeys.set(key, new Set());
    }
    variant.findings.push(finding);
    const sample = findingSample(finding);
    const seen = sampleKeys.get(key)!;
    if (!seen.has(sample.key)) {
      seen.add(sample.key);
      variant.samples.push(sample);
    }
  }
  return [...variants.values()].sort(
      (a, b) =>
        severityRank(b.severity) - severityRank(a.severity) ||
        b.samples.length - a.samples.length ||
        (a.ruleId < b.ruleId ? -1 : a.ruleId > b.ruleId ? 1 : 0),
    );
}

export interface SeveritySection {
  severity: string;
  variants: FindingVariant[];
  findingCount: number;
}

// The detail panel's sections: violation, improvement, information, then
// any other level the checker used.
export function variantsBySeverity(variants: FindingVariant[]): SeveritySection[] {
  const sections = new Map<string, SeveritySection>();
  for (const severity of SEVERITIES) sections.set(severity, { severity, variants: [], findingCount: 0 });
  for (const variant of variants) {
    let section = sections.get(variant.severity);
    if (!section) {
      section = { severity: variant.severity, variants: [], findingCount: 0 };
      sections.set(variant.severity, section);
    }
    section.variants.push(variant);
    section.findingCount += variant.findings.length;
  }
  return [...sections.values()]
    .filter((section) => section.variants.length > 0)
    .sort((a, b) => severityRank(b.severity) - severityRank(a.severity));
}
