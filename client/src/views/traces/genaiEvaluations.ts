import type { AttributeMap, AttributeValue, Span } from '../../telemetry/types';

// GenAI evaluations recorded on a span: from evaluation events, from the
// span's own evaluation attributes, and from nested lists of evaluations.

export interface GenAIEvaluation {
  name?: string;
  scoreValue?: number | string;
  scoreLabel?: string;
  explanation?: string;
  // As recorded: only a boolean or a text decides pass or fail.
  passed?: boolean | string | number;
  outcome?: string;
  errorType?: string;
  failed: boolean;
}

const EVENT_NAMES = new Set(['gen_ai.evaluation.result', 'gen_ai.evaluation.results']);
const LIST_KEYS = ['gen_ai.evaluations', 'gen_ai.evaluation.results', 'evaluations', 'results'];

type Fields = Omit<GenAIEvaluation, 'failed'>;
// Field name to the keys that carry it, in flat attribute form and in the
// short form used inside nested lists.
const FIELD_KEYS: Record<keyof Fields, string[]> = {
  name: ['gen_ai.evaluation.name', 'name', 'evaluation.name'],
  scoreValue: ['gen_ai.evaluation.score.value', 'score.value', 'score', 'value'],
  scoreLabel: ['gen_ai.evaluation.score.label', 'score.label', 'label'],
  explanation: ['gen_ai.evaluation.explanation', 'explanation', 'reason'],
  passed: ['gen_ai.evaluation.passed', 'passed'],
  outcome: ['assistant.evaluation.outcome', 'outcome'],
  errorType: ['error.type', 'error_type'],
};

export function hasEvaluationAttributes(attributes: AttributeMap | undefined): boolean {
  if (!attributes) return false;
  return Object.keys(attributes).some(
    (key) => key.startsWith('gen_ai.evaluation.') || key === 'gen_ai.evaluations' || key === 'assistant.evaluation.outcome',
  );
}

function isObject(value: unknown): value is Record<string, AttributeValue> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// Nested evaluations may arrive as lists of maps or as JSON text.
function nestedEvaluations(value: AttributeValue | undefined): Record<string, AttributeValue>[] {
  if (value === undefined || value === null) return [];
  if (typeof value === 'string') {
    const text = value.trim();
    if (!text.startsWith('[') && !text.startsWith('{')) return [];
    try {
      return nestedEvaluations(JSON.parse(text) as AttributeValue);
    } catch {
      return [];
    }
  }
  if (Array.isArray(value)) return value.flatMap((item) => nestedEvaluations(item));
  if (isObject(value)) {
    for (const key of LIST_KEYS) {
      if (key in value) return nestedEvaluations(value[key]);
    }
    return [value];
  }
  return [];
}

function firstPart(value: AttributeValue | undefined): string {
  if (value === undefined || value === null) return '';
  if (Array.isArray(value)) {
    for (const item of value) {
      const part = firstPart(item);
      if (part) return part;
    }
    return '';
  }
  if (typeof value === 'object') return '';
  return (
    String(value)
      .split(',')
      .map((part) => part.trim())
      .find((part) => part !== '') ?? ''
  );
}

const TRUE_TEXTS = new Set(['1', 't', 'T', 'TRUE', 'true', 'True']);
const FALSE_TEXTS = new Set(['0', 'f', 'F', 'FALSE', 'false', 'False']);

// The failure rules of evaluation attributes, the same as the server's; the
// first rule that decides wins. A "passed" that is neither a boolean nor one
// of the boolean spellings of a text (an integer 0, "no") does not decide.
export function evaluationFailed(e: Fields): boolean {
  if (typeof e.passed === 'boolean') return !e.passed;
  if (typeof e.passed === 'string') {
    const text = e.passed.trim();
    if (TRUE_TEXTS.has(text)) return false;
    if (FALSE_TEXTS.has(text)) return true;
  }
  if (['fail', 'error', 'failed', 'no_data'].includes(firstPart(e.outcome).toLowerCase())) return true;
  if (['fail', 'error', 'failed'].includes(firstPart(e.scoreLabel).toLowerCase())) return true;
  const errorType = firstPart(e.errorType).toLowerCase();
  return !(errorType === '' || errorType === 'unknown' || errorType === 'none');
}

// Booleans, numbers and texts keep their type; a list is shown as its JSON
// text, which never reads as a boolean.
function passedValue(value: AttributeValue): boolean | string | number {
  if (typeof value === 'boolean' || typeof value === 'number' || typeof value === 'string') return value;
  return JSON.stringify(value);
}

// Flat attribute maps are read by their full keys only; nested entries also
// by the short ones.
function readFields(source: Record<string, AttributeValue>, nested: boolean): Fields {
  const fields: Fields = {};
  for (const [field, allKeys] of Object.entries(FIELD_KEYS) as [keyof Fields, string[]][]) {
    const keys = nested ? allKeys : allKeys.slice(0, 1);
    const key = keys.find((k) => source[k] !== undefined && source[k] !== null && !isObject(source[k]));
    if (key === undefined) continue;
    const value = source[key];
    if (field === 'passed') fields.passed = passedValue(value);
    else if (field === 'scoreValue') fields.scoreValue = typeof value === 'number' ? value : String(value);
    else fields[field] = String(value);
  }
  return fields;
}

function isEmpty(fields: Fields): boolean {
  return Object.values(fields).every((v) => v === undefined);
}

// From one attribute map: its flat evaluation attributes as one evaluation,
// then every nested evaluation.
function fromAttributes(attributes: Record<string, AttributeValue>, always: boolean): Fields[] {
  const found: Fields[] = [];
  const flat = readFields(attributes, false);
  const nested = LIST_KEYS.flatMap((key) => (key in attributes ? nestedEvaluations(attributes[key]) : []));
  if (!isEmpty(flat) || (always && nested.length === 0)) found.push(flat);
  for (const item of nested) found.push(readFields(item, true));
  return found;
}

// Two evaluations are one when their names agree and no value present on
// both sides differs.
function sameEvaluation(a: Fields, b: Fields): boolean {
  if (a.name !== b.name) return false;
  return (Object.keys(FIELD_KEYS) as (keyof Fields)[]).every(
    (k) => a[k] === undefined || b[k] === undefined || a[k] === b[k],
  );
}

export function spanEvaluations(span: Span): GenAIEvaluation[] {
  const collected: Fields[] = [];
  for (const event of span.events ?? []) {
    const attributes = event.attributes ?? {};
    if (EVENT_NAMES.has(event.name)) collected.push(...fromAttributes(attributes, event.name === 'gen_ai.evaluation.result'));
    else if (hasEvaluationAttributes(attributes)) collected.push(...fromAttributes(attributes, false));
  }
  if (hasEvaluationAttributes(span.attributes)) collected.push(...fromAttributes(span.attributes ?? {}, false));

  const merged: Fields[] = [];
  for (const item of collected) {
    const twin = merged.find((m) => sameEvaluation(m, item));
    if (twin) {
      for (const k of Object.keys(item) as (keyof Fields)[]) {
        if (twin[k] === undefined) (twin as Record<string, unknown>)[k] = item[k];
      }
    } else merged.push({ ...item });
  }
  return merged.map((fields) => ({ ...fields, failed: evaluationFailed(fields) }));
}
