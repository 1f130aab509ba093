import { useVirtualizer } from '@tanstack/react-virtual';
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import type { Span } from '../../telemetry/types';
import { serviceColorVars } from '../../util/serviceColor';
import { visibleRows, waterfallTicks, type WaterfallModel, type WaterfallRow } from './waterfallModel';
import { criticalPath } from './waterfallModelCriticalPath';
import { ancestorsOf, errorSpans, searchSpans, spanPeers, stepTo } from './waterfallModelNavigation';
import { ROW_HEIGHT, WaterfallRowView } from './WaterfallRowView';
import { formatCount } from '../../util/formatCount';
import { useAttachAfterFirstFrame, windowRect } from '../../components/useAttachAfterFirstFrame';
import './waterfall.css';

interface WaterfallProps {
  model: WaterfallModel;
  selectedIndex: number | null;
  onSelect(index: number | null): void;
  // Spans to emphasise (a filter chosen elsewhere); null when none is set.
  highlighted?: ReadonlySet<string> | null;
  // Chips after a span's name (evaluations and the like).
  renderChips?: (span: Span) => ReactNode;
}

const rowHeight = () => ROW_HEIGHT;

export function Waterfall({ model, selectedIndex, onSelect, highlighted, renderChips }: WaterfallProps) {
  const [collapsed, setCollapsed] = useState<ReadonlySet<number>>(new Set());
  const rows = useMemo(() => visibleRows(model.rows, collapsed), [model.rows, collapsed]);
  const scrollRef = useRef<HTMLDivElement>(null);
  const ticksRef = useRef<HTMLDivElement>(null);
  const [ticksWidth, setTicksWidth] = useState<number | null>(null);
  // Measured by the observer alone, whose first report comes with the
  // panel's first layout: reading the width at once would lay the page out
  // before the first rows are in it.
  useEffect(() => {
    const element = ticksRef.current;
    if (!element) return;
    const measure = () => setTicksWidth(element.clientWidth);
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  const ticks = useMemo(
    () => (ticksWidth === null ? [] : waterfallTicks(model.traceDurationMs, ticksWidth)),
    [model.traceDurationMs, ticksWidth],
  );
  const [query, setQuery] = useState('');
  const [showCriticalPath, setShowCriticalPath] = useState(false);
  const matches = useMemo(() => searchSpans(model.rows, query), [model.rows, query]);
  const matchSet = useMemo(() => new Set(matches), [matches]);
  const errors = useMemo(() => errorSpans(model.rows), [model.rows]);
  const onCriticalPath = useMemo(
    () => (showCriticalPath ? criticalPath(model) : null),
    [model, showCriticalPath],
  );
  const peers = useMemo(() => spanPeers(model.rows), [model.rows]);
  // Stable across renders: the virtualizer measures all rows again whenever
  // these change, and it renders on every scroll step.
  const getItemKey = useCallback((i: number) => rows[i].index, [rows]);
  const attached = useAttachAfterFirstFrame(rows.length > 0);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => (attached ? scrollRef.current : null),
    estimateSize: rowHeight,
    overscan: 16,
    getItemKey,
    initialRect: windowRect(),
  });

  // A new trace starts fully expanded.
  useEffect(() => setCollapsed(new Set()), [model]);

  const position = useMemo(() => rows.findIndex((row) => row.index === selectedIndex), [rows, selectedIndex]);

  useEffect(() => {
    if (attached && position >= 0) virtualizer.scrollToIndex(position, { align: 'auto' });
  }, [attached, position, virtualizer]);

  // Selects a span found by stepping, opening the subtrees that hide it.
  const reveal = (index: number | null) => {
    if (index === null) return;
    const hidden = ancestorsOf(model.rows, index).filter((ancestor) => collapsed.has(ancestor));
    if (hidden.length > 0) {
      setCollapsed((current) => {
        const next = new Set(current);
        for (const ancestor of hidden) next.delete(ancestor);
        return next;
      });
    }
    onSelect(index);
  };
  const step = (targets: number[], direction: 1 | -1) => reveal(stepTo(model.rows, targets, selectedIndex, direction));
  const matchPosition = selectedIndex !== null ? matches.indexOf(selectedIndex) : -1;
  const errorPosition = selectedIndex !== null ? errors.indexOf(selectedIndex) : -1;

  const toggle = useCallback((row: WaterfallRow) => {
    setCollapsed((current) => {
      const next = new Set(current);
      if (next.has(row.index)) next.delete(row.index);
      else next.add(row.index);
      return next;
    });
  }, []);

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
      <div className="waterfall-toolbar" role="toolbar" aria-label="Trace tools">
        <input
          type="search"
          className="text-input waterfall-search"
          placeholder="Find in trace: name, service, attribute…"
          aria-label="Find spans in this trace"
          value={query}
          onChange={(event) => setQuery(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter') {
              event.preventDefault();
              step(matches, event.shiftKey ? -1 : 1);
            } else if (event.key === 'Escape' && query !== '') {
              event.stopPropagation();
              setQuery('');
            }
          }}
        />
        {query.trim() !== '' && (
          <span className="stepper" role="group" aria-label="Matches">
            <span className="stepper-count" aria-live="polite">
              {matches.length === 0
                ? 'No match'
                : `${matchPosition >= 0 ? `${matchPosition + 1} of ` : ''}${matches.length} match${matches.length === 1 ? '' : 'es'}`}
            </span>
            <button type="button" className="icon-button small-icon" aria-label="Previous match" disabled={matches.length === 0} onClick={() => step(matches, -1)}>
              ‹
            </button>
            <button type="button" className="icon-button small-icon" aria-label="Next match" disabled={matches.length === 0} onClick={() => step(matches, 1)}>
              ›
            </button>
          </span>
        )}
        {errors.length > 0 && (
          <span className="stepper error-stepper" role="group" aria-label="Error spans">
            <button
              type="button"
              className="error-count error-step"
              title="Go to the next error span"
              onClick={() => step(errors, 1)}
            >
              {errorPosition >= 0 ? `${errorPosition + 1} of ` : ''}
              {errors.length} error{errors.length === 1 ? '' : 's'}
            </button>
            <button type="button" className="icon-button small-icon" aria-label="Previous error span" onClick={() => step(errors, -1)}>
              ‹
            </button>
            <button type="button" className="icon-button small-icon" aria-label="Next error span" onClick={() => step(errors, 1)}>
              ›
            </button>
          </span>
        )}
        <button
          type="button"
          className={`button critical-toggle${showCriticalPath ? ' selected' : ''}`}
          aria-pressed={showCriticalPath}
          title="Mark the spans the end of the trace waited on"
          onClick={() => setShowCriticalPath((on) => !on)}
        >
          Critical path
        </button>
      </div>
      <div className="waterfall-header" aria-hidden="true">
        <div className="waterfall-name-col">
          Span <span className="muted">({formatCount(model.spanCount)})</span>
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
            const dimmed =
              (highlighted ? !highlighted.has(row.span.spanId) : false) ||
              (onCriticalPath !== null && !onCriticalPath.has(row.index));
            return (
              <WaterfallRowView
                key={item.key}
                row={row}
                top={item.start}
                selected={row.index === selectedIndex}
                dimmed={dimmed}
                isMatch={matchSet.has(row.index)}
                critical={onCriticalPath?.has(row.index) ?? false}
                isCollapsed={collapsed.has(row.index)}
                peer={peers.get(row.index)}
                traceStartMs={model.traceStartMs}
                traceDurationMs={model.traceDurationMs}
                onSelect={onSelect}
                onToggle={toggle}
                renderChips={renderChips}
              />
            );
          })}
        </div>
      </div>
      <ul className="service-legend" aria-label="Services in this trace">
        {model.services.map((service) => (
          <li key={service.name}>
            <span className="service-swatch service-colour" style={serviceColorVars(service.name)} aria-hidden="true" />
            {service.name}
          </li>
        ))}
      </ul>
    </div>
  );
}
