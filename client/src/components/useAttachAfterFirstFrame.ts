import { useEffect, useState } from 'react';

// Whether a virtualised list may hand its scroll element to the virtualizer:
// false until a frame has passed with rows to show. Taking the element reads
// its size and scroll height, which would lay the whole page out inside the
// render that first draws the rows, before any row is in it; meanwhile the
// list draws the rows of a window-sized view (its overflow clips the few too
// many), and the real size is read once they are on screen.
export function useAttachAfterFirstFrame(hasRows: boolean): boolean {
  const [attached, setAttached] = useState(false);
  useEffect(() => {
    if (!hasRows || attached) return;
    const frame = requestAnimationFrame(() => setAttached(true));
    return () => cancelAnimationFrame(frame);
  }, [hasRows, attached]);
  return attached;
}

// The size a list is taken to have until it is measured.
export function windowRect(): { width: number; height: number } {
  return typeof window === 'undefined' ? { width: 0, height: 0 } : { width: window.innerWidth, height: window.innerHeight };
}
