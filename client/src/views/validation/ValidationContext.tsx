import { createContext, useContext } from 'react';
import { EMPTY_VALIDATION_INDEX, type ValidationIndex } from './validationIndex';

// What the explorer views need to mark telemetry with findings: the index
// of the shown validation result, and a way to the issue of a finding.
export interface ValidationLinks {
  index: ValidationIndex;
  openIssue(issueKey: string): void;
}

const ValidationLinksContext = createContext<ValidationLinks>({
  index: EMPTY_VALIDATION_INDEX,
  openIssue: () => {},
});

export const ValidationLinksProvider = ValidationLinksContext.Provider;

export function useValidationLinks(): ValidationLinks {
  return useContext(ValidationLinksContext);
}
