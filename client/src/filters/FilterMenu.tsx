import { useId, useMemo, useState, type KeyboardEvent } from 'react';
import { definitionLabel, narrowDefinitions } from './filterLogic';
import type { FilterDefinition } from './types';

interface FilterMenuProps {
  definitions: FilterDefinition[];
  onChoose(def: FilterDefinition): void;
  onClose(): void;
}

export function FilterMenu({ definitions, onChoose, onClose }: FilterMenuProps) {
  const [typed, setTyped] = useState('');
  const [active, setActive] = useState(0);
  const listId = useId();
  const shown = useMemo(() => narrowDefinitions(definitions, typed), [definitions, typed]);
  const activeIndex = Math.min(active, shown.length - 1);

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    switch (event.key) {
      case 'ArrowDown':
        setActive((activeIndex + 1) % Math.max(1, shown.length));
        break;
      case 'ArrowUp':
        setActive((activeIndex - 1 + shown.length) % Math.max(1, shown.length));
        break;
      case 'Enter':
        if (shown[activeIndex]) onChoose(shown[activeIndex]);
        break;
      case 'Escape':
        onClose();
        break;
      default:
        return;
    }
    event.preventDefault();
    event.stopPropagation();
  };

  return (
    <div className="filter-popover filter-menu">
      <input
        autoFocus
        className="filter-menu-search"
        type="text"
        role="combobox"
        aria-label="Find a filter field"
        aria-expanded="true"
        aria-controls={listId}
        aria-activedescendant={shown[activeIndex] ? `${listId}-${shown[activeIndex].key}` : undefined}
        placeholder="Filter by…"
        value={typed}
        onChange={(event) => {
          setTyped(event.target.value);
          setActive(0);
        }}
        onKeyDown={onKeyDown}
      />
      <ul id={listId} role="listbox" aria-label="Filter fields" className="filter-menu-list">
        {shown.length === 0 && <li className="muted small filter-menu-empty">No matching field</li>}
        {shown.map((def, index) => (
          <li
            key={def.key}
            id={`${listId}-${def.key}`}
            role="option"
            aria-selected={index === activeIndex}
            className={index === activeIndex ? 'active' : undefined}
            onPointerEnter={() => setActive(index)}
            onClick={() => onChoose(def)}
          >
            {definitionLabel(def)}
          </li>
        ))}
      </ul>
    </div>
  );
}
