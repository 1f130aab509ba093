import { useEffect, type ReactNode } from 'react';
import { SplitResizer } from './SplitResizer';

interface SidePanelProps {
  label: string;
  width: number;
  minWidth: number;
  maxWidth: number;
  onResize(width: number): void;
  closing: boolean;
  onClosed(): void;
  children: ReactNode;
}

function prefersReducedMotion(): boolean {
  return typeof window !== 'undefined' && window.matchMedia?.('(prefers-reduced-motion: reduce)').matches;
}

// Never wider than the view the panel covers (the resizer's grandparent).
const viewWidth = (line: HTMLElement | null) => line?.parentElement?.parentElement?.clientWidth || Infinity;

// A detail panel that slides over the right side of its view and can be
// widened by dragging (or arrow keys on) its left edge.
export function SidePanel({ label, width, minWidth, maxWidth, onResize, closing, onClosed, children }: SidePanelProps) {
  // Without the exit animation there is no animation end to wait for.
  useEffect(() => {
    if (closing && prefersReducedMotion()) onClosed();
  }, [closing, onClosed]);

  return (
    <aside
      className={`side-panel${closing ? ' closing' : ''}`}
      style={{ width }}
      aria-label={label}
      onAnimationEnd={(event) => {
        if (closing && event.target === event.currentTarget) onClosed();
      }}
    >
      <SplitResizer
        className="side-panel-resizer"
        label="Resize panel"
        width={width}
        minWidth={minWidth}
        maxWidth={maxWidth}
        onResize={onResize}
        available={viewWidth}
      />
      <div className="side-panel-content">{children}</div>
    </aside>
  );
}
