import { memo, type ReactNode } from 'react';
import type { Span } from '../../telemetry/types';
import { serviceColorVars } from '../../util/serviceColor';
import { formatDurationMs } from '../../util/time';
import type { WaterfallRow } from './waterfallModel';
import { spanEventMarks } from './waterfallModelEvents';

export const ROW_HEIGHT = 30;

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

interface WaterfallRowViewProps {
  row: WaterfallRow;
  // Offset from the top of the scrolled content, in pixels.
  top: number;
  selected: boolean;
  dimmed: boolean;
  isMatch: boolean;
  critical: boolean;
  isCollapsed: boolean;
  peer: string | undefined;
  traceStartMs: number;
  traceDurationMs: number;
  onSelect(index: number | null): void;
  onToggle(row: WaterfallRow): void;
  renderChips?: (span: Span) => ReactNode;
}

// One span of the waterfall. Memoised: scrolling adds and drops rows at the
// edges, and the rows that stay are not drawn again.
export const WaterfallRowView = memo(function WaterfallRowView(props: WaterfallRowViewProps) {
  const { row, selected, dimmed, isMatch, critical, isCollapsed, peer, onSelect, onToggle } = props;
  const colour = serviceColorVars(row.serviceName);
  return (
    <div
      id={`span-row-${row.index}`}
      role="treeitem"
      aria-level={row.depth + 1}
      aria-expanded={row.childCount > 0 ? !isCollapsed : undefined}
      aria-selected={selected}
      className={`waterfall-row${selected ? ' selected' : ''}${dimmed ? ' dimmed' : ''}${isMatch ? ' search-match' : ''}${critical ? ' critical' : ''}`}
      style={{ height: ROW_HEIGHT, transform: `translateY(${props.top}px)` }}
      onClick={() => onSelect(selected ? null : row.index)}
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
              onToggle(row);
            }}
          >
            {isCollapsed ? '▸' : '▾'}
          </button>
        ) : (
          <span className="collapse-spacer" />
        )}
        <span className="service-swatch service-colour" style={colour} title={row.serviceName} />
        <span className="span-name" title={`${row.serviceName}: ${row.span.name}`}>
          {row.span.name}
        </span>
        {peer && (
          <span className="span-peer" title={`Calls ${peer}`}>
            → {peer}
          </span>
        )}
        {props.renderChips?.(row.span)}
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
          className={`span-bar service-colour${row.isError ? ' error' : ''}`}
          style={{ ...colour, left: `${row.leftPercent}%`, width: `max(2px, ${row.widthPercent}%)` }}
        />
        {spanEventMarks(row.span, props.traceStartMs, props.traceDurationMs).map((mark, i) => (
          <span
            key={i}
            className={`event-mark${mark.isException ? ' exception' : ''}`}
            style={{ left: `${mark.leftPercent}%` }}
            title={mark.text}
          >
            <span className="visually-hidden">{mark.text}</span>
          </span>
        ))}
        <span className={`span-bar-label ${labelPlacement(row)}`} style={labelStyle(row)}>
          {formatDurationMs(row.span.durationMs)}
        </span>
      </div>
    </div>
  );
});
