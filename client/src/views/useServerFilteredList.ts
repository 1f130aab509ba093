import { useEffect, useState } from 'react';
import { isAbortError, errorText } from '../api/restClient';
import type { FilterClause } from '../filters/types';

export interface FilteredList<T> {
  items: T[];
  isFiltered: boolean;
  isFiltering: boolean;
  filterError: string | null;
}

// Without clauses a list view shows the live list; with clauses it shows
// the server's answer for them, asked again whenever the clauses change or a
// new live list arrives, so a filtered view follows live data.
export function useServerFilteredList<T>(
  clauses: FilterClause[],
  liveItems: T[],
  query: (clauses: FilterClause[], signal: AbortSignal) => Promise<T[]>,
  failText: string,
): FilteredList<T> {
  const [result, setResult] = useState<T[] | null>(null);
  const [isFiltering, setIsFiltering] = useState(false);
  const [filterError, setFilterError] = useState<string | null>(null);
  const isFiltered = clauses.length > 0;

  useEffect(() => {
    if (!isFiltered) {
      setResult(null);
      setFilterError(null);
      setIsFiltering(false);
      return;
    }
    const controller = new AbortController();
    setIsFiltering(true);
    query(clauses, controller.signal).then(
      (items) => {
        if (controller.signal.aborted) return;
        setResult(items);
        setFilterError(null);
        setIsFiltering(false);
      },
      (error: unknown) => {
        if (controller.signal.aborted || isAbortError(error)) return;
        // The previous result stays on screen beside the error.
        setFilterError(errorText(error, failText));
        setIsFiltering(false);
      },
    );
    return () => controller.abort();
  }, [clauses, liveItems, query, failText, isFiltered]);

  return { items: isFiltered ? (result ?? []) : liveItems, isFiltered, isFiltering, filterError };
}
