import { useEffect, useMemo, useRef } from 'react';
import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';
import { formatNumber } from '../../util/time';
import { seriesColor } from '../../util/palette';
import { useDarkScheme } from '../../util/useColorScheme';
import type { PanelSeries } from './panelSeries';

const CHART_HEIGHT = 180;

// Series on one time axis: a column per distinct time, null where a series
// has no point.
function align(series: PanelSeries[]): uPlot.AlignedData {
  const times = [...new Set(series.flatMap((s) => s.points.map((p) => p.timeMs)))].sort((a, b) => a - b);
  const index = new Map(times.map((t, i) => [t, i]));
  const columns = series.map((s) => {
    const column: (number | null)[] = new Array(times.length).fill(null);
    for (const p of s.points) column[index.get(p.timeMs)!] = p.value;
    return column;
  });
  return [times.map((t) => t / 1000), ...columns];
}

export function PanelChart({ series, title }: { series: PanelSeries[]; title: string }) {
  const hostRef = useRef<HTMLDivElement>(null);
  const dark = useDarkScheme();
  const data = useMemo(() => align(series), [series]);

  useEffect(() => {
    const host = hostRef.current;
    if (!host) return;
    const axisColor = dark ? '#adb5bd' : '#495057';
    const gridColor = dark ? 'rgba(255,255,255,0.08)' : 'rgba(0,0,0,0.08)';
    const axis = { stroke: axisColor, grid: { stroke: gridColor, width: 1 }, ticks: { stroke: gridColor, width: 1 } };
    const chart = new uPlot(
      {
        width: Math.max(200, host.clientWidth),
        height: CHART_HEIGHT,
        legend: { show: false },
        cursor: { points: { size: 6 } },
        scales: {
          x: { time: true },
          y: {
            range: (_u, min, max) => (min === max ? [min - 1, max + 1] : [min - (max - min) * 0.08, max + (max - min) * 0.08]),
          },
        },
        axes: [
          { ...axis, size: 30 },
          { ...axis, size: 56, values: (_u, values) => values.map((v) => formatNumber(v, 3)) },
        ],
        series: [
          {},
          ...series.map((s, i) => ({
            label: s.label,
            stroke: seriesColor(i, dark),
            width: 1.5,
            spanGaps: true,
            points: { show: data[0].length < 60, size: 4 },
          })),
        ],
      },
      data,
      host,
    );
    const observer = new ResizeObserver(() => chart.setSize({ width: Math.max(200, host.clientWidth), height: CHART_HEIGHT }));
    observer.observe(host);
    return () => {
      observer.disconnect();
      chart.destroy();
    };
  }, [data, series, dark]);

  return <div ref={hostRef} className="panel-chart" role="img" aria-label={`Chart of ${title}, ${series.length} series`} />;
}
