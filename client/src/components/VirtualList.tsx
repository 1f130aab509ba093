import { useVirtualizer } from '@tanstack/react-virtual';
import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { useAttachAfterFirstFrame, windowRect } from './useAttachAfterFirstFrame';
import './virtualList.css';

interface VirtualListProps<T> {
  items: T[];
  getKey(item: T): string;
  rowHeight: number;
  selectedKey: string | null;
  onSelect(item: T): void;
  renderRow(item: T, selected: boolean): ReactNode;
  ariaLabel: string;
  className?: string;
  empty?: ReactNode;
}

// A keyboard-driven list box that renders only the rows in view, so ten
// thousand records scroll as lightly as ten.
export function VirtualList<T>(props: VirtualListProps<T>) {
  const { items, getKey, rowHeight, selectedKey, onSelect, renderRow, ariaLabel, className, empty } = props;
  const scrollRef = useRef<HTMLDivElement>(null);
  const idPrefix = useId();
  const [activeIndex, setActiveIndex] = useState(-1);
  // Stable across the renders that scrolling causes: the virtualizer
  // measures every row again whenever the key function changes.
  const getItemKey = useCallback((index: number) => getKey(items[index]), [getKey, items]);
  const estimateSize = useCallback(() => rowHeight, [rowHeight]);
  const attached = useAttachAfterFirstFrame(items.length > 0);
  const virtualizer = useVirtualizer({
    count: items.length,
    getScrollElement: () => (attached ? scrollRef.current : null),
    estimateSize,
    overscan: 12,
    getItemKey,
    initialRect: windowRect(),
  });

  // Keep the keyboard cursor on the selected row when the selection moves.
  useEffect(() => {
    if (selectedKey === null) return;
    const index = items.findIndex((item) => getKey(item) === selectedKey);
    if (index >= 0) setActiveIndex(index);
  }, [selectedKey, items, getKey]);

  // Live updates add rows above the selected one: when it was on screen,
  // the list scrolls by as much, so the row stays where the reader saw it.
  const selectedPlace = useRef<{ key: string | null; index: number }>({ key: null, index: -1 });
  useLayoutEffect(() => {
    const before = selectedPlace.current;
    const index = selectedKey === null ? -1 : items.findIndex((item) => getKey(item) === selectedKey);
    selectedPlace.current = { key: selectedKey, index };
    const scroller = scrollRef.current;
    if (!scroller || index < 0 || before.key !== selectedKey || before.index < 0 || before.index === index) return;
    const top = before.index * rowHeight;
    const wasVisible = top + rowHeight > scroller.scrollTop && top < scroller.scrollTop + scroller.clientHeight;
    if (wasVisible) scroller.scrollTop += (index - before.index) * rowHeight;
  }, [items, selectedKey, getKey, rowHeight]);

  const clampedActive = Math.min(activeIndex, items.length - 1);

  const moveTo = (index: number) => {
    if (items.length === 0) return;
    const next = Math.max(0, Math.min(items.length - 1, index));
    setActiveIndex(next);
    virtualizer.scrollToIndex(next, { align: 'auto' });
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const page = Math.max(1, Math.floor((scrollRef.current?.clientHeight ?? rowHeight) / rowHeight) - 1);
    const current = clampedActive < 0 ? -1 : clampedActive;
    switch (event.key) {
      case 'ArrowDown':
        moveTo(current + 1);
        break;
      case 'ArrowUp':
        moveTo(current < 0 ? 0 : current - 1);
        break;
      case 'PageDown':
        moveTo(current + page);
        break;
      case 'PageUp':
        moveTo(current - page);
        break;
      case 'Home':
        moveTo(0);
        break;
      case 'End':
        moveTo(items.length - 1);
        break;
      case 'Enter':
      case ' ':
        if (current >= 0 && items[current]) onSelect(items[current]);
        break;
      default:
        return;
    }
    event.preventDefault();
  };

  const optionId = (index: number) => `${idPrefix}-row-${index}`;

  if (items.length === 0 && empty) return <div className={`virtual-list ${className ?? ''}`}>{empty}</div>;

  return (
    <div
      ref={scrollRef}
      className={`virtual-list ${className ?? ''}`}
      role="listbox"
      aria-label={ariaLabel}
      tabIndex={0}
      aria-activedescendant={clampedActive >= 0 ? optionId(clampedActive) : undefined}
      onKeyDown={onKeyDown}
    >
      <div className="virtual-list-inner" style={{ height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((row) => {
          const item = items[row.index];
          const key = getKey(item);
          const selected = key === selectedKey;
          return (
            <div
              key={row.key}
              id={optionId(row.index)}
              role="option"
              aria-selected={selected}
              className={`virtual-row${selected ? ' selected' : ''}${row.index === clampedActive ? ' active' : ''}`}
              style={{ height: rowHeight, transform: `translateY(${row.start}px)` }}
              onClick={() => {
                setActiveIndex(row.index);
                onSelect(item);
              }}
            >
              {renderRow(item, selected)}
            </div>
          );
        })}
      </div>
    </div>
  );
}
