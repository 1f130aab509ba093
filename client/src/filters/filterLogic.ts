import type { FilterClause, FilterDefinition, FilterOp } from './types';

export const DEFAULT_OPERATOR_LABELS: [string, string] = ['=', '!='];
export const MAX_SHOWN_SUGGESTIONS = 10;

export function definitionLabel(def: FilterDefinition): string {
  return def.label ?? def.key;
}

export function operatorLabel(def: FilterDefinition | undefined, op: FilterOp): string {
  const labels = def?.operatorLabels ?? DEFAULT_OPERATOR_LABELS;
  return op === 'eq' ? labels[0] : labels[1];
}

export function allowedOperators(def: FilterDefinition): FilterOp[] {
  return def.supportsNot === false ? ['eq'] : ['eq', 'neq'];
}

// The add-filter menu: definitions whose key or label contains the typed
// text, those that start with it first, then alphabetically by label.
export function narrowDefinitions(defs: FilterDefinition[], typed: string): FilterDefinition[] {
  const needle = typed.trim().toLowerCase();
  const matches = (def: FilterDefinition, test: (text: string) => boolean) =>
    test(def.key.toLowerCase()) || test(definitionLabel(def).toLowerCase());
  const found = needle === '' ? [...defs] : defs.filter((def) => matches(def, (t) => t.includes(needle)));
  const startsWith = (def: FilterDefinition) => needle !== '' && matches(def, (t) => t.startsWith(needle));
  return found.sort((a, b) => {
    const rank = Number(startsWith(b)) - Number(startsWith(a));
    if (rank !== 0) return rank;
    return definitionLabel(a).localeCompare(definitionLabel(b));
  });
}

export function valuePlaceholder(def: FilterDefinition): string {
  if (def.placeholder) return `Enter ${def.placeholder}`;
  if (def.kind === 'enum' || def.kind === 'datetime') return `Select ${definitionLabel(def)}`;
  return `Enter ${definitionLabel(def)}`;
}

// Number inputs take no negative values, and no fractions for whole steps.
export function numberKeyRefused(def: FilterDefinition, key: string): boolean {
  if (def.kind !== 'number') return false;
  if (key === '-') return true;
  return def.step === 1 && (key === '.' || key === ',');
}

const WHOLE_NUMBER = /^\d+$/;
const DECIMAL_NUMBER = /^(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i;

// The same rule for a whole value (pasted, dropped, typed): a number filter
// takes a number of 0 or more, a whole one when the step is 1. Empty text is
// not refused here; it simply sets no clause.
export function numberValueRefused(def: FilterDefinition, raw: string): boolean {
  if (def.kind !== 'number') return false;
  const text = raw.trim();
  if (text === '') return false;
  return !(def.step === 1 ? WHOLE_NUMBER : DECIMAL_NUMBER).test(text);
}

export function numberValueHint(def: FilterDefinition): string {
  return def.step === 1 ? 'Enter a whole number of 0 or more' : 'Enter a number of 0 or more';
}

export function normalizeClauseValue(def: FilterDefinition, raw: string): string {
  const trimmed = raw.trim();
  if (def.kind === 'datetime' && trimmed !== '') {
    const parsed = new Date(trimmed);
    if (!Number.isNaN(parsed.getTime())) return parsed.toISOString();
  }
  return trimmed;
}

// A clause replaces any clause with the same key; empty values and refused
// numbers are ignored.
export function applyClause(clauses: FilterClause[], def: FilterDefinition, op: FilterOp, raw: string): FilterClause[] {
  const value = normalizeClauseValue(def, raw);
  if (value === '' || numberValueRefused(def, value)) return clauses;
  const next = clauses.filter((clause) => clause.key !== def.key);
  next.push({ key: def.key, op, value });
  return next;
}

export function removeClause(clauses: FilterClause[], key: string): FilterClause[] {
  return clauses.filter((clause) => clause.key !== key);
}

export function chipText(def: FilterDefinition | undefined, clause: FilterClause): string {
  const label = def ? (def.chipLabel ?? def.label ?? def.key) : clause.key;
  return `${label} ${operatorLabel(def, clause.op)} ${displayValue(def, clause.value)}`;
}

function displayValue(def: FilterDefinition | undefined, value: string): string {
  if (def?.kind === 'enum') return def.options?.find((o) => o.value === value)?.label ?? value;
  if (def?.kind === 'datetime') {
    const parsed = new Date(value);
    if (!Number.isNaN(parsed.getTime())) return parsed.toLocaleString();
  }
  return value;
}

// A datetime clause value (ISO UTC) shown in a datetime-local input.
export function toLocalInputValue(iso: string): string {
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return '';
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T${pad(date.getHours())}:${pad(date.getMinutes())}`;
}
