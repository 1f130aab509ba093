import { useRef, type KeyboardEvent, type PointerEvent } from 'react';

interface SplitResizerProps {
  // Width of the pane to the right of the line.
  width: number;
  minWidth: number;
  maxWidth: number;
  onResize(width: number): void;
  label: string;
  className?: string;
  // The largest width the layout allows now, given the line's own element;
  // by default two thirds of its parent, so the left pane keeps a third.
  available?(line: HTMLElement | null): number;
}

const KEY_STEP = 40;

const twoThirdsOfParent = (line: HTMLElement | null) => (line?.parentElement?.clientWidth ?? Infinity) * (2 / 3);

// The line on the left edge of a pane: dragging it (or the arrow keys on
// it; Home and End for the widest and narrowest) sets the pane's width.
export function SplitResizer(props: SplitResizerProps) {
  const { width, minWidth, maxWidth, onResize, label, className = 'split-resizer', available = twoThirdsOfParent } = props;
  const drag = useRef<{ startX: number; startWidth: number } | null>(null);
  const lineRef = useRef<HTMLDivElement>(null);
  // Between the limits, and never wider than the layout allows.
  const clamp = (value: number) =>
    Math.round(Math.min(available(lineRef.current), maxWidth, Math.max(minWidth, value)));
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
    else if (event.key === 'Home') onResize(clamp(maxWidth));
    else if (event.key === 'End') onResize(minWidth);
    else return;
    event.preventDefault();
  };
  return (
    <div
      ref={lineRef}
      className={className}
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
