import type { ValidationFinding, ValidationIssue, ValidationSnapshot } from './types';

export type IssueBuilder = (findings: ValidationFinding[]) => ValidationIssue[];

// The issues the shell counts and hands to the Validation tab: the server's
// own when it sent any (or there is nothing to group), otherwise issues that
// the browser groups from the findings with `buildFromFindings`.
export function displayedValidationIssues(
  validation: Pick<ValidationSnapshot, 'findings' | 'issues'> | null,
  buildFromFindings: IssueBuilder,
): ValidationIssue[] {
  if (!validation) return [];
  if (validation.issues.length > 0 || validation.findings.length === 0) return validation.issues;
  return buildFromFindings(validation.findings);
}
