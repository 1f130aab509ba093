// Time labels of the chart's x axis: their format follows the span of the
// chart, and the axis spaces its ticks by the width of that format, so
// labels never run into each other.

const pad2 = (n: number) => String(n).padStart(2, '0');

// One line per tick (a second line would not fit the bottom inset).
export function timeTickLabel(seconds: number, spanSeconds: number): string {
  const date = new Date(seconds * 1000);
  const clock = `${pad2(date.getHours())}:${pad2(date.getMinutes())}`;
  if (spanSeconds > 86_400) return `${pad2(date.getMonth() + 1)}-${pad2(date.getDate())} ${clock}`;
  if (spanSeconds > 600) return clock;
  if (spanSeconds >= 10) return `${clock}:${pad2(date.getSeconds())}`;
  // Points within a few seconds would otherwise all read the same second;
  // the full time of a point is in the hover readout.
  return `${pad2(date.getSeconds())}.${String(date.getMilliseconds()).padStart(3, '0')}s`;
}

// Axis labels are 12 px digits and separators, about 7 px a character.
const CHAR_PX = 7;
const LABEL_GAP_PX = 16;

export function timeTickWidthPx(spanSeconds: number): number {
  return timeTickLabel(0, spanSeconds).length * CHAR_PX;
}

// The least distance between two ticks so that their labels keep apart.
export function timeTickSpacePx(spanSeconds: number): number {
  return timeTickWidthPx(spanSeconds) + LABEL_GAP_PX;
}

// A label centred on its tick fits when its halves stay within the plot
// plus the insets beside it.
export function tickLabelFits(positionPx: number, labelPx: number, plotWidthPx: number, leftRoomPx: number, rightRoomPx: number): boolean {
  return positionPx - labelPx / 2 >= -leftRoomPx && positionPx + labelPx / 2 <= plotWidthPx + rightRoomPx;
}

// The one clock format of the metrics view (24-hour, as the axis),
// with milliseconds for the readout.
export function clockTimeOfMs(ms: number): string {
  if (!Number.isFinite(ms)) return '—';
  const date = new Date(ms);
  return `${pad2(date.getHours())}:${pad2(date.getMinutes())}:${pad2(date.getSeconds())}.${String(date.getMilliseconds()).padStart(3, '0')}`;
}
