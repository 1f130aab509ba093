import { describe, expect, it } from 'vitest';
import { formatScoreValue, isAuditReport, scoreTone, shortCommit, staleText, type AuditReport } from './auditReport';

const report = (extra: Partial<AuditReport>): AuditReport => ({
  available: true,
  source: 'otel-audit.json',
  stale: false,
  hasHtmlReport: false,
  score: 80,
  breakdown: { coverage: 30, coverageMax: 45, quality: 30, qualityMax: 30, components: [] },
  hasSpans: true,
  hasMetrics: true,
  hasLogs: false,
  gapCount: 0,
  antiPatternCount: 0,
  recommendationCount: 0,
  gaps: [],
  antiPatterns: [],
  recommendations: [],
  ...extra,
});

describe('overview numbers', () => {
  it.each([
    [100, 'good'],
    [80, 'good'],
    [79, 'warning'],
    [65, 'warning'],
    [64, 'bad'],
    [0, 'bad'],
  ] as const)('score %d has tone %s', (score, tone) => {
    expect(scoreTone(score)).toBe(tone);
  });

  it.each([
    [12.5, '12.5'],
    [15, '15'],
    [16.67, '16.7'],
    [9.96, '10'],
    [0, '0'],
    [Number.NaN, '—'],
    [Number.POSITIVE_INFINITY, '—'],
    [undefined, '—'],
  ])('component value %s reads %s', (value, text) => {
    expect(formatScoreValue(value)).toBe(text);
  });

  it('cuts commits to 7 characters and names a missing one', () => {
    expect(shortCommit('0123456789abcdef')).toBe('0123456');
    expect(shortCommit('')).toBe('unknown');
    expect(shortCommit(undefined)).toBe('unknown');
  });

  it('says why a report is stale', () => {
    expect(staleText(report({}))).toBeNull();
    expect(staleText(report({ stale: true, staleReason: 'commit', auditCommit: 'abcdef0123', workspaceCommit: '' }))).toBe(
      'The checkout moved since the audit (audited abcdef0, now unknown). Re-run $otel-audit.',
    );
    expect(staleText(report({ stale: true, staleReason: 'changes' }))).toContain('Files changed after the audit');
  });

  it('accepts only the summary shape', () => {
    expect(isAuditReport(report({}))).toBe(true);
    expect(isAuditReport({ ...report({}), gaps: null })).toBe(false);
    expect(isAuditReport('no')).toBe(false);
  });
});
