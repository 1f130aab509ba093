import { useEffect, useMemo, useState } from 'react';
import type { Span } from '../../telemetry/types';
import { buildWaterfall, type WaterfallModel } from './waterfallModel';

// Rows made at once for a large trace: the first screen and a good stretch
// below it.
const HEAD_ROWS = 200;

// The waterfall of a trace in two steps when it is large: its first rows at
// once, so the panel shows them without waiting for the whole model (tens of
// milliseconds for ten thousand spans), then the whole model, built after
// those rows have been drawn.
export function useStagedWaterfall(spans: Span[] | null): WaterfallModel {
  const head = useMemo(() => buildWaterfall(spans ?? [], HEAD_ROWS), [spans]);
  const [whole, setWhole] = useState<{ spans: Span[] | null; model: WaterfallModel } | null>(null);
  useEffect(() => {
    if (!head.partial) return;
    // A timer set in the next frame's callback runs after that frame is
    // painted; one set now could run before it.
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => setWhole({ spans, model: buildWaterfall(spans ?? []) }));
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [spans, head]);
  return head.partial && whole?.spans === spans ? whole.model : head;
}
