import { TABS, type TabId } from './tabs';

export type ShortcutAction = { kind: 'help' } | { kind: 'pause' } | { kind: 'tab'; tab: TabId };

export interface KeyPress {
  key: string;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
}

// Global shortcuts stay out of the way of typing and of browser and
// system chords.
export function shortcutFor(press: KeyPress, typing: boolean): ShortcutAction | null {
  if (typing || press.altKey || press.ctrlKey || press.metaKey) return null;
  const key = press.key.length === 1 ? press.key.toLowerCase() : press.key;
  if (key === '?') return { kind: 'help' };
  if (key === 'p') return { kind: 'pause' };
  if (/^[1-8]$/.test(key)) return { kind: 'tab', tab: TABS[Number(key) - 1].id };
  return null;
}

export const SHORTCUT_HELP: readonly [string, string][] = [
  ['?', 'Toggle keyboard shortcuts'],
  ['P', 'Pause / resume live updates'],
  ['Escape', 'Close help or deselect trace (Traces tab)'],
  ...TABS.map((tab, index): [string, string] => [String(index + 1), `Switch to ${tab.label} tab`]),
];
