import { useCallback, useRef, useState } from 'react';
import { useDismissOnOutsideClick } from '../components/useDismiss';
import { FilterComposer } from './FilterComposer';
import { FilterMenu } from './FilterMenu';
import { applyClause, chipText, removeClause } from './filterLogic';
import type { FilterClause, FilterDefinition, FilterOp, SuggestionSource } from './types';
import './filters.css';

interface FilterBarProps {
  label: string;
  definitions: FilterDefinition[];
  clauses: FilterClause[];
  onChange(clauses: FilterClause[]): void;
  suggest?: SuggestionSource;
  busy?: boolean;
  error?: string | null;
  summary?: string;
}

type Mode = { kind: 'closed' } | { kind: 'menu' } | { kind: 'compose'; def: FilterDefinition; op: FilterOp; value: string };

export function FilterBar({ label, definitions, clauses, onChange, suggest, busy, error, summary }: FilterBarProps) {
  const [mode, setMode] = useState<Mode>({ kind: 'closed' });
  const popoverRef = useRef<HTMLDivElement>(null);
  const triggerRef = useRef<HTMLButtonElement>(null);
  const close = useCallback(() => setMode({ kind: 'closed' }), []);
  useDismissOnOutsideClick(popoverRef, mode.kind !== 'closed', close);

  const closeAndFocusTrigger = () => {
    close();
    triggerRef.current?.focus();
  };

  const compose = (def: FilterDefinition) => {
    const existing = clauses.find((clause) => clause.key === def.key);
    setMode({ kind: 'compose', def, op: existing?.op ?? 'eq', value: existing?.value ?? '' });
  };

  return (
    <div className="filter-bar" role="group" aria-label={label}>
      <div className="filter-add" ref={popoverRef}>
        <button
          ref={triggerRef}
          type="button"
          className="button filter-add-button"
          aria-haspopup="true"
          aria-expanded={mode.kind !== 'closed'}
          onClick={() => setMode(mode.kind === 'closed' ? { kind: 'menu' } : { kind: 'closed' })}
        >
          <span aria-hidden="true" className="plus-glyph">+</span> Add filter
        </button>
        {mode.kind === 'menu' && (
          <FilterMenu definitions={definitions} onChoose={compose} onClose={closeAndFocusTrigger} />
        )}
        {mode.kind === 'compose' && (
          <FilterComposer
            key={mode.def.key}
            def={mode.def}
            initialOp={mode.op}
            initialValue={mode.value}
            suggest={suggest}
            onApply={(op, value) => {
              onChange(applyClause(clauses, mode.def, op, value));
              closeAndFocusTrigger();
            }}
            onReset={() => setMode({ kind: 'menu' })}
            onClose={closeAndFocusTrigger}
          />
        )}
      </div>
      {clauses.length > 0 && (
        <ul className="filter-chips" aria-label="Active filters">
          {clauses.map((clause) => {
            const def = definitions.find((candidate) => candidate.key === clause.key);
            const text = chipText(def, clause);
            return (
              <li key={clause.key} className="filter-chip">
                <button
                  type="button"
                  className="filter-chip-text"
                  title="Edit filter"
                  onClick={() => def && compose(def)}
                >
                  {text}
                </button>
                <button
                  type="button"
                  className="filter-chip-remove"
                  aria-label={`Remove filter ${text}`}
                  onClick={() => onChange(removeClause(clauses, clause.key))}
                >
                  ×
                </button>
              </li>
            );
          })}
          {clauses.length > 1 && (
            <li>
              <button type="button" className="link-button" onClick={() => onChange([])}>
                Clear all
              </button>
            </li>
          )}
        </ul>
      )}
      <div className="filter-status" aria-live="polite">
        {busy && <span className="spinner" aria-label="Filtering" />}
        {error ? (
          <span className="filter-error" role="alert">
            {error}
          </span>
        ) : (
          summary && <span className="muted small">{summary}</span>
        )}
      </div>
    </div>
  );
}
