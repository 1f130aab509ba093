// A scrolled list's size before it is measured: the window's. Measuring needs a
// layout of the page, which comes after the first render; with no size the
// first render would draw no rows, and the rows would come only with a
// second render and a second layout. A list smaller than the window draws a
// few rows too many at first, which the measurement then drops.
export function firstScreenRect(): { width: number; height: number } {
  return typeof window === 'undefined' ? { width: 0, height: 0 } : { width: window.innerWidth, height: window.innerHeight };
}
