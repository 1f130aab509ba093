import { formatCount } from './formatCount';

// Times arrive as RFC 3339 text with up to nine fractional digits. Date
// keeps milliseconds only, so the fraction is added back by hand: spans of
// a few microseconds still get a width.
const RFC3339 = /^(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})(?:\.(\d{1,9}))?(Z|[+-]\d{2}:\d{2})$/i;

export const ZERO_TIME = '0001-01-01T00:00:00Z';

// The last whole-second text read (UTC, without the zone) and its value:
// the spans of one trace mostly share their second, and a 10,000-span trace
// reads 20,000 times.
let lastWholeText = '';
let lastWholeMs = NaN;

// The server's own form, "2026-12-16T03:04:05.123456789Z", read without a
// regular expression; NaN for any other text.
function parseUtcTimeMs(text: string): number {
  const n = text.length;
  if (n < 20 || text.charCodeAt(10) !== 84 /* T */ || text.charCodeAt(n - 1) !== 90 /* Z */) return NaN;
  let fraction = 0;
  if (n > 20) {
    if (text.charCodeAt(19) !== 46 /* . */ || n < 22 || n > 30) return NaN;
    let digits = 0;
    for (let i = 20; i < n - 1; i++) {
      const d = text.charCodeAt(i) - 48;
      if (d < 0 || d > 9) return NaN;
      digits = digits * 10 + d;
    }
    fraction = (digits / 10 ** (n - 21)) * 1000;
  }
  const wholeText = text.slice(0, 19);
  if (wholeText !== lastWholeText) {
    if (!/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}$/.test(wholeText)) return NaN;
    lastWholeText = wholeText;
    lastWholeMs = Date.parse(`${wholeText}Z`);
  }
  return lastWholeMs + fraction;
}

export function parseTimeMs(text: string | undefined): number {
  if (!text) return NaN;
  const utc = parseUtcTimeMs(text);
  if (!Number.isNaN(utc)) return utc;
  const match = RFC3339.exec(text.trim());
  if (!match) return Date.parse(text);
  const whole = Date.parse(`${match[1]}${match[3].toUpperCase()}`);
  const fraction = match[2] ? Number(`0.${match[2]}`) * 1000 : 0;
  return whole + fraction;
}

export function isZeroTime(text: string | undefined): boolean {
  return !text || text === ZERO_TIME || parseTimeMs(text) <= parseTimeMs('0001-01-02T00:00:00Z');
}

// Each unit rounds first and hands over to the next one when the rounded
// figure would reach the next unit: 999.97 ms reads "1 s", 119.6 s "2m 0s".
export function formatDurationMs(ms: number): string {
  if (!Number.isFinite(ms)) return '—';
  const sign = ms < 0 ? '-' : '';
  const abs = Math.abs(ms);
  if (abs === 0) return '0 ms';
  if (abs < 1) {
    const micros = round(abs * 1000, abs < 0.01 ? 2 : 1);
    if (micros < 1000) return `${sign}${micros} µs`;
  }
  if (abs < 1000) {
    const millis = round(abs, abs < 10 ? 2 : 1);
    if (millis < 1000) return `${sign}${millis} ms`;
  }
  if (abs < 60_000) {
    const seconds = round(abs / 1000, 2);
    if (seconds < 60) return `${sign}${seconds} s`;
  }
  const totalSeconds = Math.round(abs / 1000);
  return `${sign}${Math.floor(totalSeconds / 60)}m ${totalSeconds % 60}s`;
}

function round(value: number, digits: number): number {
  return Number(value.toFixed(digits));
}

const pad = (n: number, width = 2) => String(n).padStart(width, '0');

// Local wall-clock time with milliseconds, e.g. 14:03:07.412.
export function formatClockTime(text: string | undefined): string {
  const ms = parseTimeMs(text);
  if (!Number.isFinite(ms) || isZeroTime(text)) return '—';
  const date = new Date(ms);
  return `${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}.${pad(date.getMilliseconds(), 3)}`;
}

// Local date and time with milliseconds, for detail panels.
export function formatDateTime(text: string | undefined): string {
  const ms = parseTimeMs(text);
  if (!Number.isFinite(ms) || isZeroTime(text)) return '—';
  const date = new Date(ms);
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())} ${formatClockTime(text)}`;
}

// A float from the server as a number: "NaN", "Infinity" and "-Infinity"
// become those values.
export function toNumber(value: number | string): number {
  return typeof value === 'number' ? value : Number(value);
}

// NaN and the infinities are shown by name.
export function formatNumber(value: number | string | null | undefined, digits = 2): string {
  if (value === null || value === undefined) return '';
  value = toNumber(value);
  if (!Number.isFinite(value)) return String(value);
  if (Number.isInteger(value)) return formatCount(value);
  const abs = Math.abs(value);
  if (abs !== 0 && (abs < 1e-3 || abs >= 1e12)) return value.toExponential(3);
  return value.toLocaleString('en-US', { maximumFractionDigits: abs < 1 ? 4 : digits });
}
