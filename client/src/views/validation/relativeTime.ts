// "2 minutes ago": run times in the summary, ticking once a second.
import { useEffect, useState } from 'react';
import { isZeroTime, parseTimeMs } from '../../util/time';

const UNITS: [number, string][] = [
  [24 * 60 * 60 * 1000, 'day'],
  [60 * 60 * 1000, 'hour'],
  [60 * 1000, 'minute'],
  [1000, 'second'],
];

// A time the server never set reads "never"; a time less than a second old,
// or slightly ahead of this machine's clock, "just now".
export function formatRelativeTime(text: string | undefined, nowMs: number): string {
  if (isZeroTime(text)) return 'never';
  const then = parseTimeMs(text);
  if (!Number.isFinite(then)) return 'unknown';
  const elapsed = nowMs - then;
  for (const [size, unit] of UNITS) {
    if (elapsed >= size) {
      const n = Math.floor(elapsed / size);
      return `${n} ${unit}${n === 1 ? '' : 's'} ago`;
    }
  }
  return 'just now';
}

// The current time, renewed every second while `ticking`.
export function useNow(ticking: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!ticking) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [ticking]);
  return now;
}
