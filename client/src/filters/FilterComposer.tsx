import { useEffect, useId, useRef, useState, type ClipboardEvent, type KeyboardEvent } from 'react';
import {
  MAX_SHOWN_SUGGESTIONS,
  allowedOperators,
  definitionLabel,
  numberKeyRefused,
  numberValueHint,
  numberValueRefused,
  operatorLabel,
  toLocalInputValue,
  valuePlaceholder,
} from './filterLogic';
import type { FilterDefinition, FilterOp, SuggestionSource } from './types';

interface FilterComposerProps {
  def: FilterDefinition;
  initialOp: FilterOp;
  initialValue: string;
  suggest?: SuggestionSource;
  onApply(op: FilterOp, value: string): void;
  onReset(): void;
  onClose(): void;
}

export function FilterComposer({ def, initialOp, initialValue, suggest, onApply, onReset, onClose }: FilterComposerProps) {
  const [op, setOp] = useState<FilterOp>(initialOp);
  const [value, setValue] = useState(def.kind === 'datetime' ? toLocalInputValue(initialValue) : initialValue);
  const [focused, setFocused] = useState(false);
  const [suggestions, setSuggestions] = useState<string[]>([]);
  // The suggestion chosen with the arrow keys; -1 while the typed text stands.
  const [activeSuggestion, setActiveSuggestion] = useState(-1);
  const [hint, setHint] = useState<string | null>(null);
  const inputId = useId();
  const suggestionsId = useId();
  const operators = allowedOperators(def);
  const valueRef = useRef<HTMLInputElement & HTMLSelectElement>(null);
  const canSuggest = def.kind === 'text' && def.suggestible === true && suggest !== undefined;

  useEffect(() => {
    valueRef.current?.focus();
  }, []);

  // Each new prefix cancels the request of the previous one.
  useEffect(() => {
    if (!canSuggest || !focused) return;
    const controller = new AbortController();
    suggest!(def.key, value, controller.signal).then(
      (values) => {
        if (controller.signal.aborted) return;
        setSuggestions(values.slice(0, MAX_SHOWN_SUGGESTIONS));
        setActiveSuggestion(-1);
      },
      () => {
        if (controller.signal.aborted) return;
        setSuggestions([]);
        setActiveSuggestion(-1);
      },
    );
    return () => controller.abort();
  }, [canSuggest, focused, def.key, value, suggest]);

  const apply = (chosen = value) => {
    if (numberValueRefused(def, chosen)) {
      setHint(numberValueHint(def));
      return;
    }
    onApply(op, chosen);
  };

  const suggestionsShown = canSuggest && suggestions.length > 0;
  const moveSuggestion = (delta: number) => {
    const last = suggestions.length - 1;
    setActiveSuggestion((current) => (current + delta < -1 ? last : current + delta > last ? -1 : current + delta));
  };

  const onValueKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    if (numberKeyRefused(def, event.key)) {
      event.preventDefault();
      setHint(numberValueHint(def));
      return;
    }
    if (suggestionsShown && (event.key === 'ArrowDown' || event.key === 'ArrowUp')) {
      event.preventDefault();
      moveSuggestion(event.key === 'ArrowDown' ? 1 : -1);
    } else if (event.key === 'Enter') {
      event.preventDefault();
      apply(suggestionsShown && activeSuggestion >= 0 ? suggestions[activeSuggestion] : value);
    } else if (event.key === 'Backspace' && value === '') {
      event.preventDefault();
      onReset();
    }
  };

  const onOperatorKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (operators.length < 2) return;
    if (['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown'].includes(event.key)) {
      event.preventDefault();
      const next = op === 'eq' ? 'neq' : 'eq';
      setOp(next);
      (event.currentTarget.querySelector(`[data-op="${next}"]`) as HTMLElement | null)?.focus();
    }
  };

  // Pasted text goes through the same rule as typed keys.
  const onValuePaste = (event: ClipboardEvent<HTMLElement>) => {
    if (!numberValueRefused(def, event.clipboardData.getData('text'))) return;
    event.preventDefault();
    setHint(numberValueHint(def));
  };

  const placeholder = valuePlaceholder(def);
  const optionId = (index: number) => `${suggestionsId}-option-${index}`;
  const common = {
    id: inputId,
    className: 'filter-value',
    'aria-label': `${definitionLabel(def)} value`,
    onKeyDown: onValueKeyDown,
    onFocus: () => setFocused(true),
    onBlur: () => setFocused(false),
  };

  let input;
  if (def.kind === 'enum') {
    input = (
      <select {...common} ref={valueRef} value={value} onChange={(event) => setValue(event.target.value)}>
        <option value="">Select value</option>
        {(def.options ?? []).map((option) => (
          <option key={option.value} value={option.value}>
            {option.label}
          </option>
        ))}
      </select>
    );
  } else {
    input = (
      <input
        {...common}
        ref={valueRef}
        type={def.kind === 'number' ? 'number' : def.kind === 'datetime' ? 'datetime-local' : 'text'}
        min={def.kind === 'number' ? 0 : undefined}
        step={def.kind === 'number' ? (def.step ?? 'any') : undefined}
        inputMode={def.kind === 'number' ? (def.step === 1 ? 'numeric' : 'decimal') : undefined}
        placeholder={placeholder}
        value={value}
        autoComplete="off"
        aria-autocomplete={canSuggest ? 'list' : undefined}
        aria-controls={suggestionsShown ? suggestionsId : undefined}
        role={canSuggest ? 'combobox' : undefined}
        aria-expanded={canSuggest ? suggestionsShown : undefined}
        aria-activedescendant={suggestionsShown && activeSuggestion >= 0 ? optionId(activeSuggestion) : undefined}
        aria-invalid={hint !== null || undefined}
        onPaste={onValuePaste}
        onChange={(event) => {
          setValue(event.target.value);
          setHint(null);
        }}
      />
    );
  }

  return (
    <div
      className="filter-popover filter-composer"
      role="group"
      aria-label={`Filter on ${definitionLabel(def)}`}
      onKeyDown={(event) => {
        if (event.key === 'Escape') {
          event.stopPropagation();
          onClose();
        }
      }}
    >
      <div className="filter-composer-row">
        <label className="filter-composer-label" htmlFor={inputId}>
          {definitionLabel(def)}
        </label>
        <div className="filter-operators" role="radiogroup" aria-label="Operator" onKeyDown={onOperatorKeyDown}>
          {operators.map((candidate) => (
            <button
              key={candidate}
              type="button"
              role="radio"
              data-op={candidate}
              aria-checked={op === candidate}
              tabIndex={op === candidate ? 0 : -1}
              className={op === candidate ? 'selected' : undefined}
              onClick={() => setOp(candidate)}
            >
              {operatorLabel(def, candidate)}
            </button>
          ))}
        </div>
        {input}
        <button type="button" className="button primary" onClick={() => apply()}>
          Apply
        </button>
        <button type="button" className="icon-button" aria-label="Reset filter" title="Reset filter" onClick={onReset}>
          ×
        </button>
      </div>
      {hint && (
        <p className="filter-hint" role="alert">
          {hint}
        </p>
      )}
      {suggestionsShown && (
        <div className="filter-suggestions">
          <div className="filter-suggestions-title" id={`${suggestionsId}-title`}>
            Suggested Values
          </div>
          <ul id={suggestionsId} role="listbox" aria-labelledby={`${suggestionsId}-title`}>
            {suggestions.map((suggestion, index) => (
              <li
                key={suggestion}
                id={optionId(index)}
                role="option"
                aria-selected={index === activeSuggestion}
                className={index === activeSuggestion ? 'active' : undefined}
                // Keep focus (and so the list) while the pointer picks a value.
                onPointerDown={(event) => event.preventDefault()}
                onClick={() => apply(suggestion)}
              >
                {suggestion}
              </li>
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}
