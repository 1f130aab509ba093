import { useCallback, useEffect, useState } from 'react';
import { isTypingTarget } from '../util/typingTarget';

interface DetailPanelOptions {
  // Something is selected, so the panel is on screen (or sliding out).
  open: boolean;
  // The view is on screen and takes keys (not hidden behind the help dialog).
  active: boolean;
  // The width when the view first shows a panel.
  initialWidth(): number;
  // Drops the selection once the panel has slid out; keep it stable (useCallback).
  onClosed(): void;
  // A step Escape takes before it closes the panel (such as closing a
  // sub-selection); true when there was one to take.
  escapeStep?(): boolean;
}

// The state of a view's detail side panel: its width, the slide-out before
// the selection is dropped, and Escape to close (left to a field being typed in).
export interface DetailPanel {
  width: number;
  setWidth(width: number): void;
  // Sliding out: the selection stays on screen until the exit has run.
  closing: boolean;
  close(): void;
  // A new selection while the panel slides out keeps it open.
  keepOpen(): void;
  // The exit has run (or there is none to wait for).
  closed(): void;
}

export function useDetailPanel({ open, active, initialWidth, onClosed, escapeStep }: DetailPanelOptions): DetailPanel {
  const [width, setWidth] = useState(initialWidth);
  const [closing, setClosing] = useState(false);
  const close = useCallback(() => setClosing(true), []);
  const keepOpen = useCallback(() => setClosing(false), []);
  const closed = useCallback(() => {
    setClosing(false);
    onClosed();
  }, [onClosed]);

  useEffect(() => {
    if (!active || !open) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented || isTypingTarget(event.target)) return;
      if (!escapeStep?.()) setClosing(true);
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [active, open, escapeStep]);

  return { width, setWidth, closing, close, keepOpen, closed };
}
