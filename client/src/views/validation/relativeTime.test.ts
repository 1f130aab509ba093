import { describe, expect, it } from 'vitest';
import { formatRelativeTime } from './relativeTime';

const NOW = Date.parse('2026-03-01T12:00:00Z');

describe('formatRelativeTime', () => {
  it.each([
    ['0001-01-01T00:00:00Z', 'never'],
    ['', 'never'],
    ['yesterday-ish', 'unknown'],
    ['2026-03-01T12:00:00Z', 'just now'],
    ['2026-03-01T11:59:59.2Z', 'just now'],
    // Slightly ahead of this clock.
    ['2026-03-01T12:00:03Z', 'just now'],
    ['2026-03-01T11:59:59Z', '1 second ago'],
    ['2026-03-01T11:59:00.5Z', '59 seconds ago'],
    ['2026-03-01T11:59:00Z', '1 minute ago'],
    ['2026-03-01T11:57:30Z', '2 minutes ago'],
    ['2026-03-01T11:00:00Z', '1 hour ago'],
    ['2026-03-01T09:00:00.123456789Z', '2 hours ago'],
    ['2026-02-28T12:00:00Z', '1 day ago'],
    ['2026-02-01T12:00:00+02:00', '28 days ago'],
  ])('%s reads %s', (time, text) => {
    expect(formatRelativeTime(time, NOW)).toBe(text);
  });
});
