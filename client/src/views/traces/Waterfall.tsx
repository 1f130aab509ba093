import { useVirtualizer } from '@tanstack/react-virtual';
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import type { Span } from '../../telemetry/types';
import { formatDurationMs } from '../../util/time';
import { visibleRows, waterfallTicks, type WaterfallModel, type WaterfallRow } from './waterfallModel';

interface WaterfallProps {
  model: WaterfallModel;
  selectedIndex: number | null;
  onSelect(index: number | null): void;
  // Spans to emphasise (a filter chosen elsewhere); null when none is set.
  highlighted?: ReadonlySet<string> | null;
  // Chips after a span's name (evaluations and the like).
  renderChips?: (span: Span) => ReactNode;
}

const ROW_HEIGHT = 30;

// The duration goes after the bar, before it when the bar ends near the
// right edge, or inside it when the bar fills the row.
function labelPlacement(row: WaterfallRow): 'after' | 'before' | 'inside' {
  if (row.leftPercent + row.widthPercent <= 75) return 'after';
  return row.leftPercent >= 15 ? 'before' : 'inside';
}

function labelStyle(row: WaterfallRow) {
  switch (labelPlacement(row)) {
    case 'after':
      return { left: `${row.leftPercent + row.widthPercent}%`, paddingLeft: 6 };
    case 'before':
      return { right: `${100 - row.leftPercent}%`, paddingRight: 6 };
    case 'inside':
      return { right: `${100 - row.leftPercent - row.widthPercent}%`, paddingRight: 6 };
  }
}

export function Waterfall({ model, selectedIndex, onSelect, highlighted, renderChips }: WaterfallProps) {
  const [collapsed, setCollapsed] = useState<ReadonlySet<number>>(new Set());
  const rows = useMemo(() => visibleRows(model.rows, collapsed), [model.rows, collapsed]);
  const scrollRef = useRef<HTMLDivElement>(null);
  const ticksRef = useRef<HTMLDivElement>(null);
  const [ticksWidth, setTicksWidth] = useState<number | null>(null);
  useLayoutEffect(() => {
    const element = ticksRef.current;
    if (!element) return;
    const measure = () => setTicksWidth(element.clientWidth);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  const ticks = useMemo(
    () => (ticksWidth === null ? [] : waterfallTicks(model.traceDurationMs, ticksWidth)),
    [model.traceDurationMs, ticksWidth],
  );
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: 16,
    getItemKey: (i) => rows[i].index,
  });

  // A new trace starts fully expanded.
  useEffect(() => setCollapsed(new Set()), [model]);

  const position = rows.findIndex((row) => row.index === selectedIndex);

  useEffect(() => {
    if (position >= 0) virtualizer.scrollToIndex(position, { align: 'auto' });
  }, [position, virtualizer]);

  const toggle = (row: WaterfallRow) => {
    setCollapsed((current) => {
      const next = new Set(current);
      if (next.has(row.index)) next.delete(row.index);
      else next.add(row.index);
      return next;
    });
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const current = position >= 0 ? rows[position] : undefined;
    switch (event.key) {
      case 'ArrowDown':
        onSelect(rows[Math.min(rows.length - 1, position + 1)]?.index ?? null);
        break;
      case 'ArrowUp':
        onSelect(rows[Math.max(0, position - 1)]?.index ?? null);
        break;
      case 'Home':
        onSelect(rows[0]?.index ?? null);
        break;
      case 'End':
        onSelect(rows[rows.length - 1]?.index ?? null);
        break;
      case 'ArrowLeft':
        if (current && current.childCount > 0 && !collapsed.has(current.index)) toggle(current);
        break;
      case 'ArrowRight':
        if (current && collapsed.has(current.index)) toggle(current);
        break;
      default:
        return;
    }
    event.preventDefault();
  };

  return (
    <div className="waterfall">
      <div className="waterfall-header" aria-hidden="true">
        <div className="waterfall-name-col">
          Span <span className="muted">({model.rows.length.toLocaleString('en-US')})</span>
          {model.errorCount > 0 && (
            <span className="error-count">
              {model.errorCount} error{model.errorCount === 1 ? '' : 's'}
            </span>
          )}
        </div>
        <div className="waterfall-timeline-col waterfall-ticks" ref={ticksRef}>
          {ticks.map((tick) => (
            <span
              key={tick.fraction}
              className={`tick${tick.fraction === 0 ? ' first' : tick.fraction === 1 ? ' last' : ''}`}
              style={{ left: `${tick.fraction * 100}%` }}
            >
              {tick.label}
            </span>
          ))}
        </div>
      </div>
      <div
        ref={scrollRef}
        className="waterfall-body"
        role="tree"
        aria-label="Span waterfall"
        tabIndex={0}
        aria-activedescendant={position >= 0 ? `span-row-${rows[position].index}` : undefined}
        onKeyDown={onKeyDown}
      >
        <div style={{ height: virtualizer.getTotalSize(), position: 'relative' }}>
          {virtualizer.getVirtualItems().map((item) => {
            const row = rows[item.index];
            const isCollapsed = collapsed.has(row.index);
            const dimmed = highlighted ? !highlighted.has(row.span.spanId) : false;
            return (
              <div
                key={item.key}
                id={`span-row-${row.index}`}
                role="treeitem"
                aria-level={row.depth + 1}
                aria-expanded={row.childCount > 0 ? !isCollapsed : undefined}
                aria-selected={row.index === selectedIndex}
                className={`waterfall-row${row.index === selectedIndex ? ' selected' : ''}${dimmed ? ' dimmed' : ''}`}
                style={{ height: ROW_HEIGHT, transform: `translateY(${item.start}px)` }}
                onClick={() => onSelect(row.index === selectedIndex ? null : row.index)}
              >
                <div className="waterfall-name-col" style={{ paddingLeft: 6 + Math.min(row.depth, 24) * 14 }}>
                  {row.childCount > 0 ? (
                    <button
                      type="button"
                      className="collapse-toggle"
                      tabIndex={-1}
                      aria-label={isCollapsed ? `Expand ${row.span.name}` : `Collapse ${row.span.name}`}
                      onClick={(event) => {
                        event.stopPropagation();
                        toggle(row);
                      }}
                    >
                      {isCollapsed ? '▸' : '▾'}
                    </button>
                  ) : (
                    <span className="collapse-spacer" />
                  )}
                  <span className={`service-swatch service-color-${row.colorIndex}`} title={row.serviceName} />
                  <span className="span-name" title={`${row.serviceName}: ${row.span.name}`}>
                    {row.span.name}
                  </span>
                  {renderChips?.(row.span)}
                  {row.isError && (
                    <span className="error-mark" title="Error status">
                      <span aria-hidden="true">!</span>
                      <span className="visually-hidden">error</span>
                    </span>
                  )}
                  {isCollapsed && (
                    <span className="collapsed-count" title={`${row.descendantCount} spans hidden`}>
                      +{row.descendantCount}
                    </span>
                  )}
                  {isCollapsed && row.descendantErrorCount > 0 && (
                    <span
                      className="collapsed-errors"
                      title={`${row.descendantErrorCount} error span${row.descendantErrorCount === 1 ? '' : 's'} in the hidden spans`}
                    >
                      {row.descendantErrorCount} error{row.descendantErrorCount === 1 ? '' : 's'}
                    </span>
                  )}
                </div>
                <div className="waterfall-timeline-col">
                  <div
                    className={`span-bar service-color-${row.colorIndex}${row.isError ? ' error' : ''}`}
                    style={{ left: `${row.leftPercent}%`, width: `max(2px, ${row.widthPercent}%)` }}
                  />
                  <span className={`span-bar-label ${labelPlacement(row)}`} style={labelStyle(row)}>
                    {formatDurationMs(row.span.durationMs)}
                  </span>
                </div>
              </div>
            );
          })}
        </div>
      </div>
      <ul className="service-legend" aria-label="Services in this trace">
        {model.services.map((service) => (
          <li key={service.name}>
            <span className={`service-swatch service-color-${service.colorIndex}`} aria-hidden="true" />
            {service.name}
          </li>
        ))}
      </ul>
    </div>
  );
}
