export type FilterKind = 'text' | 'number' | 'enum' | 'datetime';
export type FilterOp = 'eq' | 'neq';

export interface FilterOption {
  label: string;
  value: string;
}

export interface FilterDefinition {
  key: string;
  label?: string;
  kind: FilterKind;
  chipLabel?: string;
  placeholder?: string;
  operatorLabels?: [string, string];
  options?: FilterOption[];
  supportsNot?: boolean;
  step?: number;
  suggestible?: boolean;
}

export interface FilterClause {
  key: string;
  op: FilterOp;
  value: string;
}

// Asks the server (or a local list) for values of one field; the signal
// cancels a request that a newer prefix made obsolete.
export type SuggestionSource = (key: string, prefix: string, signal: AbortSignal) => Promise<string[]>;
