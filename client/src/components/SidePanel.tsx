import { useEffect, useRef, type KeyboardEvent, type PointerEvent, type ReactNode } from 'react';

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

const KEY_STEP = 40;

function prefersReducedMotion(): boolean {
  return typeof window !== 'undefined' && window.matchMedia?.('(prefers-reduced-motion: reduce)').matches;
}

// A detail panel that slides over the right side of its view and can be
// widened by dragging (or arrow keys on) its left edge.
export function SidePanel({ label, width, minWidth, maxWidth, onResize, closing, onClosed, children }: SidePanelProps) {
  const drag = useRef<{ startX: number; startWidth: number } | null>(null);
  const panelRef = useRef<HTMLElement>(null);
  // Between the limits, and never wider than the view it covers.
  const clamp = (value: number) => {
    const available = panelRef.current?.parentElement?.clientWidth || Infinity;
    return Math.round(Math.min(available, maxWidth, Math.max(minWidth, value)));
  };

  // Without the exit animation there is no animation end to wait for.
  useEffect(() => {
    if (closing && prefersReducedMotion()) onClosed();
  }, [closing, onClosed]);

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    drag.current = { startX: event.clientX, startWidth: width };
    event.currentTarget.setPointerCapture(event.pointerId);
  };
  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    if (!drag.current) return;
    onResize(clamp(drag.current.startWidth + (drag.current.startX - event.clientX)));
  };
  const onPointerUp = () => {
    drag.current = null;
  };
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === 'ArrowLeft') onResize(clamp(width + KEY_STEP));
    else if (event.key === 'ArrowRight') onResize(clamp(width - KEY_STEP));
    else if (event.key === 'Home') onResize(maxWidth);
    else if (event.key === 'End') onResize(minWidth);
    else return;
    event.preventDefault();
  };

  return (
    <aside
      ref={panelRef}
      className={`side-panel${closing ? ' closing' : ''}`}
      style={{ width }}
      aria-label={label}
      onAnimationEnd={(event) => {
        if (closing && event.target === event.currentTarget) onClosed();
      }}
    >
      <div
        className="side-panel-resizer"
        role="separator"
        aria-orientation="vertical"
        aria-label="Resize panel"
        aria-valuenow={width}
        aria-valuemin={minWidth}
        aria-valuemax={maxWidth}
        tabIndex={0}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={onPointerUp}
        onKeyDown={onKeyDown}
      />
      <div className="side-panel-content">{children}</div>
    </aside>
  );
}
