// The audit report summary the server scores (GET /api/audit/score), and
// how the Overview shows its numbers.
import type { SkillId } from '../../api/hostTransport';

export interface AuditComponent {
  label: string;
  earned: number;
  max: number;
  detail: string;
}

export interface AuditBreakdown {
  coverage: number;
  coverageMax: number;
  quality: number;
  qualityMax: number;
  components: AuditComponent[] | null;
}

export interface AuditReport {
  available: boolean;
  source: string;
  message?: string;
  serviceName?: string;
  language?: string;
  framework?: string;
  generatedAt?: string;
  status?: string;
  auditCommit?: string;
  workspaceCommit?: string;
  stale: boolean;
  staleReason?: 'commit' | 'changes' | string;
  hasHtmlReport: boolean;
  score: number;
  breakdown: AuditBreakdown;
  hasSpans: boolean;
  hasMetrics: boolean;
  hasLogs: boolean;
  gapCount: number;
  antiPatternCount: number;
  recommendationCount: number;
  gaps: string[];
  antiPatterns: string[];
  recommendations: string[];
}

export type ScoreTone = 'good' | 'warning' | 'bad';

export function scoreTone(score: number): ScoreTone {
  if (score >= 80) return 'good';
  if (score >= 65) return 'warning';
  return 'bad';
}

// One decimal, a trailing ".0" dropped; "—" for what is not a number.
export function formatScoreValue(value: number | null | undefined): string {
  if (typeof value !== 'number' || !Number.isFinite(value)) return '—';
  const text = (Math.round(value * 10) / 10).toFixed(1);
  return text.endsWith('.0') ? text.slice(0, -2) : text;
}

export function shortCommit(commit: string | undefined): string {
  const text = commit?.trim() ?? '';
  return text === '' ? 'unknown' : text.slice(0, 7);
}

export function staleText(report: AuditReport): string | null {
  if (!report.stale) return null;
  if (report.staleReason === 'commit') {
    return `The checkout moved since the audit (audited ${shortCommit(report.auditCommit)}, now ${shortCommit(report.workspaceCommit)}). Re-run $otel-audit.`;
  }
  if (report.staleReason === 'changes') return 'Files changed after the audit was written. Re-run $otel-audit.';
  return 'The audit may be out of date. Re-run $otel-audit.';
}

export interface SkillLine {
  label: string;
  command: string;
  skill: SkillId;
  // Lines about the cloud destination also hand over to the Cloud tab.
  cloud: boolean;
}

export const SKILL_CHECKLIST: readonly SkillLine[] = [
  { label: 'Audit instrumentation', command: '$otel-audit', skill: 'otel-audit', cloud: false },
  { label: 'Add auto-instrumentation', command: '$otel-instrument', skill: 'otel-instrument', cloud: false },
  { label: 'Confirm data flowing', command: '$otel-verify', skill: 'otel-verify', cloud: false },
  { label: 'Generate detector Terraform', command: '$brevane-configure', skill: 'brevane-configure', cloud: true },
  { label: 'Publish detectors', command: '$brevane-detector-publish', skill: 'brevane-detector-publish', cloud: true },
  { label: 'Publish dashboards', command: '$brevane-dashboard-publish', skill: 'brevane-dashboard-publish', cloud: true },
];

// Shape check: anything else is shown as "could not load".
export function isAuditReport(value: unknown): value is AuditReport {
  if (typeof value !== 'object' || value === null) return false;
  const r = value as Record<string, unknown>;
  return (
    typeof r.available === 'boolean' &&
    typeof r.source === 'string' &&
    typeof r.score === 'number' &&
    typeof r.breakdown === 'object' &&
    r.breakdown !== null &&
    Array.isArray(r.gaps) &&
    Array.isArray(r.antiPatterns) &&
    Array.isArray(r.recommendations)
  );
}
