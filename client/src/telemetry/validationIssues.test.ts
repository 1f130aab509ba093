import { describe, expect, it } from 'vitest';
import { buildIssues } from '../views/validation/issueGrouping';
import { finding } from '../views/validation/testFindings';
import { normalizeValidationSnapshot } from './applyUpdate';
import { displayedValidationIssues } from './validationIssues';

const snapshot = (findings: unknown[], issues: unknown[]) =>
  normalizeValidationSnapshot({ summary: { status: 'ready', hasResult: true }, findings, issues });

describe('displayedValidationIssues', () => {
  const f = finding();
  const serverIssue = { key: 'span:shop:deprecated_attribute:GET /cart', findings: [f] };

  it.each([
    ['no snapshot', null, []],
    ['the server’s issues when it sent any', snapshot([f], [serverIssue]), ['server']],
    ['no issues when there is nothing to group', snapshot([], []), []],
    ['issues grouped here from findings sent without issues', snapshot([f, finding({ entityKey: 'other' })], []), ['browser']],
  ])('%s', (_name, validation, expected) => {
    const issues = displayedValidationIssues(validation, buildIssues);
    expect(issues.map((issue) => (issue === validation?.issues[0] ? 'server' : 'browser'))).toEqual(expected);
    if (expected[0] === 'browser') expect(issues[0]).toMatchObject({ key: serverIssue.key, affectedEntityCount: 2 });
  });
});
