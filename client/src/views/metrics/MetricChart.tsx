import { useEffect, useMemo, useRef, useState } from 'react';
import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';
import { seriesColor } from '../../util/palette';
import { useDarkScheme } from '../../util/useColorScheme';
import { clockTimeOfMs, timeTickLabel, tickLabelFits, timeTickSpacePx, timeTickWidthPx } from './chartTicks';
import { alignSeries, type SeriesPoint } from './metricSeries';
import { axisLabels, axisWidthPx, formatWithUnit } from './metricUnits';

export type ChartStyle = 'line' | 'bar' | 'area';

// Drawing area of 240 units high with insets 10 top, 10 right, 36 bottom
// and 60 left; the width follows the panel.
const CHART_HEIGHT = 240;
const AXIS_BOTTOM = 36;
const AXIS_LEFT = 60;
const INSET = 10;

// One drawn line: a series, its rate, or one percentile of a histogram.
export interface ChartLine {
  key: string;
  label: string;
  points: SeriesPoint[];
  colorIndex: number;
}

interface MetricChartProps {
  lines: ChartLine[];
  unit: string;
  // The values are per second (a counter's rate).
  perSecond: boolean;
  style: ChartStyle;
  selectedKey: string | null;
}

// Labels of the ticks inside the data's range that fit the canvas; the
// others stay blank.
function timeTicks(u: uPlot, splits: number[], first: number, last: number): string[] {
  const span = (u.scales.x.max ?? 0) - (u.scales.x.min ?? 0);
  const labelPx = timeTickWidthPx(span);
  const plotWidth = u.bbox.width / uPlot.pxRatio;
  return splits.map((seconds) => {
    if (seconds < first || seconds > last) return '';
    if (!tickLabelFits(u.valToPos(seconds, 'x'), labelPx, plotWidth, AXIS_LEFT, INSET)) return '';
    return timeTickLabel(seconds, span);
  });
}

function withAlpha(hex: string, alpha: number): string {
  const value = Number.parseInt(hex.slice(1), 16);
  return `rgba(${(value >> 16) & 255}, ${(value >> 8) & 255}, ${value & 255}, ${alpha})`;
}

export function MetricChart({ lines, unit, perSecond, style, selectedKey }: MetricChartProps) {
  const hostRef = useRef<HTMLDivElement>(null);
  const chartRef = useRef<uPlot | null>(null);
  const dark = useDarkScheme();
  const data = useMemo(() => alignSeries(lines), [lines]);
  const format = (value: number | null, digits: number) => formatWithUnit(value, unit, { digits, perSecond });
  const [cursorIndex, setCursorIndex] = useState<number | null>(null);

  useEffect(() => {
    const host = hostRef.current;
    if (!host) return;
    const axisColor = dark ? '#adb5bd' : '#495057';
    const gridColor = dark ? 'rgba(255,255,255,0.08)' : 'rgba(0,0,0,0.08)';
    const axis = { stroke: axisColor, grid: { stroke: gridColor, width: 1 }, ticks: { stroke: gridColor, width: 1 } };
    const bars = uPlot.paths.bars?.({ size: [0.6, 48], align: 0 });
    const options: uPlot.Options = {
      width: Math.max(320, host.clientWidth),
      height: CHART_HEIGHT,
      padding: [INSET, INSET, 0, 0],
      legend: { show: false },
      cursor: { points: { size: 7 } },
      scales: {
        x: {
          time: true,
          // Bars need half a step of room at both ends.
          range:
            style === 'bar'
              ? (_u, min, max) => {
                  const step = data[0].length > 1 ? (max - min) / (data[0].length - 1) : 1;
                  return [min - step / 2, max + step / 2];
                }
              : undefined,
        },
        y: {
          range: (_u, min, max) => {
            const low = style === 'line' ? min : Math.min(0, min);
            const high = style === 'line' ? max : Math.max(0, max);
            if (low === high) return [low - 1, high + 1];
            const pad = (high - low) * 0.08;
            return [style === 'line' || low < 0 ? low - pad : low, high + pad];
          },
        },
      },
      axes: [
        {
          ...axis,
          size: AXIS_BOTTOM,
          space: (_u, _axis, min, max) => timeTickSpacePx(max - min),
          values: (u, splits) => timeTicks(u, splits, data[0][0], data[0][data[0].length - 1]),
        },
        {
          ...axis,
          // As wide as its longest label, so units are never cut off.
          size: (_u, values) => Math.max(AXIS_LEFT, axisWidthPx(values ?? [])),
          values: (_u, values) => axisLabels(values, format),
        },
      ],
      series: [
        {},
        ...lines.map((s) => {
          const color = seriesColor(s.colorIndex, dark);
          const emphasised = selectedKey === null || selectedKey === s.key;
          return {
            label: s.label,
            stroke: emphasised ? color : withAlpha(color, 0.35),
            width: emphasised && selectedKey !== null ? 2.5 : 1.5,
            spanGaps: true,
            points: { show: style !== 'bar', size: 5 },
            fill: style === 'area' ? withAlpha(color, 0.18) : style === 'bar' ? withAlpha(color, 0.6) : undefined,
            paths: style === 'bar' ? bars : undefined,
          } satisfies uPlot.Series;
        }),
      ],
      hooks: {
        setCursor: [(u) => setCursorIndex(u.cursor.idx ?? null)],
      },
    };
    const chart = new uPlot(options, data as uPlot.AlignedData, host);
    chartRef.current = chart;
    const observer = new ResizeObserver(() => {
      chart.setSize({ width: Math.max(320, host.clientWidth), height: CHART_HEIGHT });
    });
    observer.observe(host);
    return () => {
      observer.disconnect();
      chart.destroy();
      chartRef.current = null;
    };
    // format depends on unit and perSecond only, both listed.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [data, lines, style, dark, selectedKey, unit, perSecond]);

  const readout =
    cursorIndex !== null && data[0][cursorIndex] !== undefined
      ? {
          time: clockTimeOfMs(data[0][cursorIndex] * 1000),
          values: lines.map((s, i) => ({ s, value: data[i + 1][cursorIndex] as number | null })),
        }
      : null;

  return (
    <figure className="metric-chart">
      <div
        ref={hostRef}
        className="metric-chart-canvas"
        role="img"
        aria-label={`${style} chart of ${lines.length} line${lines.length === 1 ? '' : 's'}${unit ? ` in ${unit}` : ''}${perSecond ? ' per second' : ''}`}
      />
      <figcaption className="chart-readout" aria-live="off">
        {readout ? (
          <>
            <span className="muted">{readout.time}</span>
            {readout.values
              .filter((v) => v.value !== null)
              .slice(0, 6)
              .map((v) => (
                <span key={v.s.key} className="readout-item" title={v.s.label}>
                  <span className="legend-swatch" style={{ background: seriesColor(v.s.colorIndex, dark) }} />
                  {format(v.value, 4)}
                </span>
              ))}
          </>
        ) : (
          <span className="muted">Hover the chart to read values</span>
        )}
      </figcaption>
    </figure>
  );
}
