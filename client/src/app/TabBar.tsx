import { useEffect, useRef, type KeyboardEvent, type ReactNode } from 'react';
import { TABS, tabBadge, type TabId } from './tabs';
import type { Stats } from '../telemetry/types';
import { formatCount } from '../util/formatCount';
import './tabBar.css';
import brandIcon from '../../public/assets/ondrel-icon.svg?raw';

interface TabBarProps {
  active: TabId;
  onChange(tab: TabId): void;
  stats: Stats | null;
  issueCount: number;
  right: ReactNode;
}

export const tabElementId = (tab: TabId) => `tab-${tab}`;
export const panelElementId = (tab: TabId) => `panel-${tab}`;

export function TabBar({ active, onChange, stats, issueCount, right }: TabBarProps) {
  const listRef = useRef<HTMLDivElement>(null);

  const activeRef = useRef(active);
  const scrollActiveIntoView = () => {
    document.getElementById(tabElementId(activeRef.current))?.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  };

  // The active tab stays in view after a change and when the bar resizes.
  // The observer's first report, with the page's first layout, covers the
  // first render (scrolling at once would lay the page out before then).
  const mounted = useRef(false);
  useEffect(() => {
    activeRef.current = active;
    if (mounted.current) scrollActiveIntoView();
    mounted.current = true;
  }, [active]);
  useEffect(() => {
    const list = listRef.current;
    if (!list) return;
    const observer = new ResizeObserver(scrollActiveIntoView);
    observer.observe(list);
    return () => observer.disconnect();
  }, []);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const index = TABS.findIndex((tab) => tab.id === active);
    let next: number;
    switch (event.key) {
      case 'ArrowRight':
        next = (index + 1) % TABS.length;
        break;
      case 'ArrowLeft':
        next = (index - 1 + TABS.length) % TABS.length;
        break;
      case 'Home':
        next = 0;
        break;
      case 'End':
        next = TABS.length - 1;
        break;
      default:
        return;
    }
    event.preventDefault();
    onChange(TABS[next].id);
    document.getElementById(tabElementId(TABS[next].id))?.focus();
  };

  return (
    <header className="tab-bar">
      <div className="brand">
        {/* Drawn in place: an <img> of an SVG file makes the browser build
            a document of its own for it, tens of milliseconds of the first screen. */}
        <span className="brand-icon" aria-hidden="true" dangerouslySetInnerHTML={{ __html: brandIcon }} />
        <h1 className="brand-name">Telemetry Explorer</h1>
      </div>
      <div className="tab-list" role="tablist" aria-label="Views" ref={listRef} onKeyDown={onKeyDown}>
        {TABS.map((tab) => {
          const badge = tabBadge(tab, stats, issueCount);
          const selected = tab.id === active;
          return (
            <button
              key={tab.id}
              id={tabElementId(tab.id)}
              type="button"
              role="tab"
              aria-selected={selected}
              aria-controls={panelElementId(tab.id)}
              tabIndex={selected ? 0 : -1}
              className={`tab${selected ? ' selected' : ''}`}
              onClick={() => onChange(tab.id)}
            >
              {tab.label}
              {badge && (
                <>
                  <span className={`tab-badge ${badge.tone}`} aria-hidden="true">
                    {badge.count > 9999 ? '9999+' : formatCount(badge.count)}
                  </span>
                  {/* The name reads "Metrics, 3 metric names": the visible
                      text first, so speech input finds the tab by it. */}
                  <span className="visually-hidden">{badge.ariaLabel.slice(tab.label.length)}</span>
                </>
              )}
            </button>
          );
        })}
      </div>
      <div className="tab-bar-right">{right}</div>
    </header>
  );
}
