import type { LogRecord } from '../../telemetry/types';

const SEVERITY_NAMES = ['TRACE', 'DEBUG', 'INFO', 'WARN', 'ERROR', 'FATAL'];

// 1 TRACE, 2 TRACE2 ... 24 FATAL4; anything else has no label.
export function severityNumberLabel(n: number | undefined): string {
  if (n === undefined || !Number.isInteger(n) || n < 1 || n > 24) return '';
  const name = SEVERITY_NAMES[Math.floor((n - 1) / 4)];
  const step = (n - 1) % 4;
  return step === 0 ? name : `${name}${step + 1}`;
}

export function displaySeverity(record: LogRecord): string {
  const text = record.severityText?.trim() ?? '';
  return text !== '' ? text : severityNumberLabel(record.severityNumber);
}

export type SeverityLevel = 'fatal' | 'error' | 'warn' | 'info' | 'debug' | 'trace' | 'none';
export type SeverityBucket = 'error' | 'warn' | 'info' | 'debug' | 'default';

const TEXT_RULES: [SeverityLevel, string[]][] = [
  ['fatal', ['FATAL']],
  ['error', ['CRITICAL', 'CRIT', 'SEVERE', 'ALERT', 'EMERG', 'EMERGENCY', 'PANIC', 'ERROR']],
  ['warn', ['WARN', 'WARNING']],
  ['info', ['INFO', 'INFORMATIONAL', 'NOTICE']],
  ['trace', ['TRACE']],
  ['debug', ['DEBUG', 'VERBOSE', 'FINE', 'FINER', 'FINEST']],
];

function levelFromText(text: string): SeverityLevel {
  const words = new Set(text.toUpperCase().split(/[^A-Z]+/).filter(Boolean));
  for (const [level, names] of TEXT_RULES) {
    if (names.some((name) => words.has(name))) return level;
  }
  return 'none';
}

function levelFromNumber(n: number | undefined): SeverityLevel {
  if (n === undefined || n < 1 || n > 24) return 'none';
  return (['trace', 'debug', 'info', 'warn', 'error', 'fatal'] as const)[Math.floor((n - 1) / 4)];
}

// The text decides when it names a level; a text that names none (or no
// text) leaves it to the number.
export function severityLevel(text: string | undefined, n: number | undefined): SeverityLevel {
  const trimmed = text?.trim() ?? '';
  const fromText = trimmed !== '' ? levelFromText(trimmed) : 'none';
  return fromText !== 'none' ? fromText : levelFromNumber(n);
}

export function severityBucket(record: LogRecord): SeverityBucket {
  switch (severityLevel(record.severityText, record.severityNumber)) {
    case 'fatal':
    case 'error':
      return 'error';
    case 'warn':
      return 'warn';
    case 'info':
      return 'info';
    case 'debug':
    case 'trace':
      return 'debug';
    default:
      return 'default';
  }
}

export function logIdentity(record: LogRecord): string {
  if (record.id) return record.id;
  return [
    record.timeUnixNano,
    record.resource?.serviceName ?? '',
    record.severityText ?? '',
    record.severityNumber ?? '',
    record.body,
  ].join('|');
}
