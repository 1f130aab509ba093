// Values shown with their metric's unit (UCUM codes as OpenTelemetry writes
// them): bytes scale to KiB/MiB/GiB, times to ns...s, "{request}" is a
// plain count of requests, "1" a bare ratio, "%" a percentage.

const BYTE_STEPS = ['B', 'KiB', 'MiB', 'GiB', 'TiB', 'PiB'];
const BYTE_BASES: Record<string, number> = { By: 1, KiBy: 1024, MiBy: 1024 ** 2, GiBy: 1024 ** 3, kBy: 1000, MBy: 1e6, GBy: 1e9 };
const TIME_SECONDS: Record<string, number> = { ns: 1e-9, us: 1e-6, 'μs': 1e-6, ms: 1e-3, s: 1, min: 60, h: 3600, d: 86400 };

export type UnitKind = 'bytes' | 'time' | 'count' | 'ratio' | 'percent' | 'other';

export function unitKind(unit: string): UnitKind {
  if (unit in BYTE_BASES) return 'bytes';
  if (unit in TIME_SECONDS) return 'time';
  if (unit === '1') return 'ratio';
  if (unit === '%') return 'percent';
  if (unit === '' || /^\{[^}]*\}$/.test(unit)) return 'count';
  return 'other';
}

// "{request}" reads "requests"; other units keep their own text.
export function unitLabel(unit: string): string {
  const annotation = /^\{([^}]*)\}$/.exec(unit);
  if (annotation) return annotation[1] ? `${annotation[1]}s` : '';
  return unit;
}

// Up to `digits` significant digits, no exponent below 1e15, with
// thousands separators; short enough for an axis label.
function compact(value: number, digits: number): string {
  if (value === 0) return '0';
  const abs = Math.abs(value);
  if (abs >= 1e15 || abs < 1e-6) return value.toExponential(1);
  if (abs >= 1e4) {
    const units = [
      [1e12, 'T'],
      [1e9, 'G'],
      [1e6, 'M'],
      [1e3, 'k'],
    ] as const;
    for (const [base, suffix] of units) {
      if (abs >= base) return `${trim(value / base, digits)}${suffix}`;
    }
  }
  return trim(value, digits);
}

function trim(value: number, digits: number): string {
  return Number(value.toPrecision(digits)).toLocaleString('en-US', { maximumFractionDigits: 6 });
}

function formatTime(seconds: number, digits: number): string {
  const abs = Math.abs(seconds);
  if (abs === 0) return '0';
  if (abs >= 86400) return `${trim(seconds / 86400, digits)} d`;
  if (abs >= 3600) return `${trim(seconds / 3600, digits)} h`;
  if (abs >= 60) return `${trim(seconds / 60, digits)} min`;
  if (abs >= 1) return `${trim(seconds, digits)} s`;
  if (abs >= 1e-3) return `${trim(seconds * 1e3, digits)} ms`;
  if (abs >= 1e-6) return `${trim(seconds * 1e6, digits)} µs`;
  return `${trim(seconds * 1e9, digits)} ns`;
}

function formatBytes(bytes: number, digits: number): string {
  let value = bytes;
  let step = 0;
  while (Math.abs(value) >= 1024 && step < BYTE_STEPS.length - 1) {
    value /= 1024;
    step++;
  }
  return `${trim(value, digits)} ${BYTE_STEPS[step]}`;
}

// A value with its unit, e.g. 1.5 MiB, 250 ms, 1,204 requests, 42 %.
// `perSecond` marks a rate (the unit then reads "/s").
export function formatWithUnit(value: number | null | undefined, unit: string, options: { digits?: number; perSecond?: boolean } = {}): string {
  if (value === null || value === undefined) return '';
  if (!Number.isFinite(value)) return String(value);
  const digits = options.digits ?? 4;
  const rate = options.perSecond ? '/s' : '';
  switch (unitKind(unit)) {
    case 'bytes':
      return `${formatBytes(value * BYTE_BASES[unit], digits)}${rate}`;
    case 'time':
      // A rate of a time counter is busy time per second: keep the unit.
      return options.perSecond ? `${compact(value, digits)} ${unit}/s` : formatTime(value * TIME_SECONDS[unit], digits);
    case 'percent':
      return `${compact(value, digits)} %${rate}`;
    case 'ratio':
      return `${compact(value, digits)}${rate}`;
    case 'count': {
      const label = unitLabel(unit);
      return `${compact(value, digits)}${label ? ` ${label}` : ''}${rate}`;
    }
    default:
      return `${compact(value, digits)} ${unit}${rate}`;
  }
}

// The longest label among `labels` in pixels at the axis font, so the axis
// can be made wide enough that nothing is cut off.
export function axisWidthPx(labels: string[], charPx = 7, paddingPx = 14): number {
  const longest = labels.reduce((most, label) => Math.max(most, label.length), 0);
  return Math.max(40, longest * charPx + paddingPx);
}

// Axis labels with as many digits as it takes for neighbouring ticks to
// read differently (102, 102.2, 102.4 rather than 102 three times).
export function axisLabels(values: number[], format: (value: number, digits: number) => string): string[] {
  let labels: string[] = [];
  for (let digits = 3; digits <= 8; digits++) {
    labels = values.map((value) => format(value, digits));
    if (labels.every((label, i) => i === 0 || label !== labels[i - 1])) return labels;
  }
  return labels;
}
