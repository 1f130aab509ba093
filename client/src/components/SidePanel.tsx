import { useEffect, type ReactNode } from 'react';
import { SplitResizer } from './SplitResizer';
import type { DetailPanel } from './useDetailPanel';
import './sidePanel.css';

interface SidePanelProps {
  label: string;
  panel: DetailPanel;
  minWidth: number;
  maxWidth: number;
  children: ReactNode;
}

function prefersReducedMotion(): boolean {
  return typeof window !== 'undefined' && window.matchMedia?.('(prefers-reduced-motion: reduce)').matches;
}

// Never wider than the view the panel covers (the resizer's grandparent).
const viewWidth = (line: HTMLElement | null) => line?.parentElement?.parentElement?.clientWidth || Infinity;

// A detail panel that slides over the right side of its view and can be
// widened by dragging (or arrow keys on) its left edge.
export function SidePanel({ label, panel, minWidth, maxWidth, children }: SidePanelProps) {
  const { width, setWidth, closing, closed } = panel;
  // Without the exit animation there is no animation end to wait for.
  useEffect(() => {
    if (closing && prefersReducedMotion()) closed();
  }, [closing, closed]);

  return (
    <aside
      className={`side-panel${closing ? ' closing' : ''}`}
      style={{ width }}
      aria-label={label}
      onAnimationEnd={(event) => {
        if (closing && event.target === event.currentTarget) closed();
      }}
    >
      <SplitResizer
        className="side-panel-resizer"
        label="Resize panel"
        width={width}
        minWidth={minWidth}
        maxWidth={maxWidth}
        onResize={setWidth}
        available={viewWidth}
      />
      <div className="side-panel-content">{children}</div>
    </aside>
  );
}
