import { useRef, type KeyboardEvent, type PointerEvent } from 'react';

interface SplitResizerProps {
  // Width of the pane to the right of the line.
  width: number;
  minWidth: number;
  maxWidth: number;
  onResize(width: number): void;
  label: string;
}

const KEY_STEP = 40;

// The line between two panes side by side: dragging it (or the arrow keys
// on it) sets the width of the right-hand pane, never more than leaves the
// left pane a third of the space.
export function SplitResizer({ width, minWidth, maxWidth, onResize, label }: SplitResizerProps) {
  const drag = useRef<{ startX: number; startWidth: number } | null>(null);
  const lineRef = useRef<HTMLDivElement>(null);
  const clamp = (value: number) => {
    const available = lineRef.current?.parentElement?.clientWidth ?? Infinity;
    const upper = Math.min(maxWidth, Math.max(minWidth, available * (2 / 3)));
    return Math.round(Math.min(upper, Math.max(minWidth, value)));
  };
  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    drag.current = { startX: event.clientX, startWidth: width };
    event.currentTarget.setPointerCapture(event.pointerId);
  };
  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    if (drag.current) onResize(clamp(drag.current.startWidth + (drag.current.startX - event.clientX)));
  };
  const onPointerUp = () => {
    drag.current = null;
  };
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === 'ArrowLeft') onResize(clamp(width + KEY_STEP));
    else if (event.key === 'ArrowRight') onResize(clamp(width - KEY_STEP));
    else return;
    event.preventDefault();
  };
  return (
    <div
      ref={lineRef}
      className="split-resizer"
      role="separator"
      aria-orientation="vertical"
      aria-label={label}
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
  );
}
